#include "sieve/medium_jump.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sieve/wheel.hpp"

namespace primes {
namespace {

using Jump = void (*)(std::span<MediumPrime>, std::span<const std::uint32_t>, std::uint64_t, bool);

struct Path {
  const char* name;
  Jump jump;
  bool runs_here;
};

class MediumJump : public ::testing::TestWithParam<Path> {};

// The prime p's next multiple as a sieve starting at wheel byte `start` finds it afresh.
MediumPrime fresh(std::uint64_t p, std::uint64_t start) {
  const wheel::PackedPrime prime(p);
  const wheel::Place place = wheel::first_place(p, start);
  return {prime,
          {static_cast<std::uint64_t>(wheel::byte_of(prime.a(), prime.i(), place)), place.k}};
}

// Primes of every residue class, up to 2^23 as the sieve's medium primes go and some up to 2^28,
// as many as leave a few short of a whole vector; each starts at its own place.
TEST_P(MediumJump, LandsWhereAFreshStartWould) {
  if (!GetParam().runs_here) GTEST_SKIP() << GetParam().name << " does not run here";
  std::mt19937_64 random(22);
  std::vector<std::uint64_t> ps;
  while (ps.size() < 1005) {
    const std::uint64_t top = ps.size() % 5 == 4 ? 1 << 28 : 1 << 23;
    const std::uint64_t p = std::uniform_int_distribution<std::uint64_t>(8192, top)(random);
    if (wheel::bit_of(p % 30) >= 0) ps.push_back(p);
  }
  const std::uint64_t segment = 256 * 1024;
  const std::uint64_t gaps[] = {0,
                                1,
                                7,
                                1000,
                                segment,
                                3 * segment,
                                14 * segment + 24,
                                (1u << 31) - 1,
                                1u << 31,
                                std::uint64_t{5} << 33};
  for (const std::uint64_t gap : gaps) {
    for (const bool usual : {true, false}) {
      std::vector<MediumPrime> primes;
      std::vector<MediumPrime> expected;
      std::vector<std::uint32_t> skips;
      for (const std::uint64_t p : ps) {
        const std::uint64_t start = std::uniform_int_distribution<std::uint64_t>(
            p * p / 30, p * p / 30 + (std::uint64_t{1} << 50))(random);
        primes.push_back(fresh(p, start));
        expected.push_back(fresh(p, start + gap));
        // Across any gap but the usual, the skips are not the gap's and must not be read.
        skips.push_back(static_cast<std::uint32_t>(usual ? gap % p : random() % p));
      }
      GetParam().jump(primes, skips, gap, usual);
      for (std::size_t n = 0; n < ps.size(); ++n) {
        ASSERT_EQ(primes[n].next.byte(), expected[n].next.byte())
            << "p " << ps[n] << ", gap " << gap << (usual ? " (usual)" : "");
        ASSERT_EQ(primes[n].next.k(), expected[n].next.k()) << "p " << ps[n] << ", gap " << gap;
        ASSERT_EQ(primes[n].prime.p(), ps[n]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MediumJump,
                         ::testing::Values(Path{"portable", portable::jump_medium, true},
                                           Path{"avx2", avx2::jump_medium, avx2::jump_runs_here()},
                                           Path{"avx512", avx512::jump_medium,
                                                avx512::jump_runs_here()},
                                           Path{"chosen", jump_medium, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace primes
