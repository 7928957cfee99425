#include "sieve/medium_cross.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "sieve/wheel.hpp"

namespace primes {
namespace {

// The medium primes in [low, high) with their next multiples as a sieve starting at wheel byte
// `start` finds them, in increasing order as the sieve keeps them.
std::vector<MediumPrime> medium_primes(std::uint64_t low, std::uint64_t high, std::uint64_t start) {
  std::vector<bool> composite(high);
  std::vector<MediumPrime> primes;
  for (std::uint64_t n = 2; n < high; ++n) {
    if (composite[n]) continue;
    for (std::uint64_t m = n * n; m < high; m += n) composite[m] = true;
    if (n < low) continue;
    const wheel::PackedPrime prime(n);
    const wheel::Place place = wheel::first_place(n, start);
    primes.push_back(
        {prime,
         {static_cast<std::uint64_t>(wheel::byte_of(prime.a(), prime.i(), place)), place.k}});
  }
  return primes;
}

struct Case {
  std::uint64_t low, high;  // the primes
  std::size_t length;       // each segment's bytes
  std::size_t block;
};

class MediumCross : public ::testing::TestWithParam<Case> {};

// Segment after segment, the blocked path clears the bits the portable walk clears and leaves
// every prime where the walk does: primes from a quarter of the segment to twice it and past,
// counts short of a whole vector, segments cut short, blocks that do not divide them.
TEST_P(MediumCross, ClearsWhatThePortableWalkClears) {
  if (!avx512::cross_runs_here()) GTEST_SKIP() << "no AVX-512 here";
  const Case c = GetParam();
  std::mt19937_64 random(c.high + c.length);
  // Past the largest prime's square, as a sieve adds a prime only there.
  const std::uint64_t start =
      c.high * c.high / 30 + std::uniform_int_distribution<std::uint64_t>(0, 1 << 28)(random);
  std::vector<MediumPrime> walked = medium_primes(c.low, c.high, start);
  std::vector<MediumPrime> blocked = walked;
  ASSERT_GT(walked.size() % 16, 0u) << "a count short of a whole vector is part of the case";
  std::vector<std::uint8_t> expected(c.length + 8), got(c.length + 8);
  for (int segment = 0; segment < 12; ++segment) {
    std::generate(expected.begin(), expected.end(), [&] { return random() & 0xFF; });
    got = expected;
    portable::cross_medium(walked, {expected.data(), c.length});
    avx512::cross_medium(blocked, {got.data(), c.length}, c.block);
    ASSERT_EQ(expected, got) << "segment " << segment;
    for (std::size_t n = 0; n < walked.size(); ++n) {
      ASSERT_EQ(walked[n].next.byte(), blocked[n].next.byte()) << "prime " << walked[n].prime.p();
      ASSERT_EQ(walked[n].next.k(), blocked[n].next.k()) << "prime " << walked[n].prime.p();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediumCross,
                         ::testing::Values(Case{65537, 316228, 256 * 1024, 32 * 1024},
                                           Case{4099, 65536, 256 * 1024, 32 * 1024},
                                           Case{16411, 140000, 64 * 1024, 16 * 1024},
                                           Case{500000, 600000, 256 * 1024, 32 * 1024},
                                           Case{65537, 200000, 100003, 32 * 1024},
                                           Case{65537, 120000, 777, 8 * 1024}));

}  // namespace
}  // namespace primes
