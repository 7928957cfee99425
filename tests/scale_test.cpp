// Far bounds, against published prime counts. Labelled "scale": seconds, not milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "machine/cache_sizes.hpp"
#include "sieve/sieve.hpp"

namespace primes {
namespace {

// pi(last), counted through the sieve's bitmaps, with `threads` sieves sized for `caches` taking
// runs of two segments in turn as the command's threads do.
std::uint64_t count_primes(std::uint64_t last, unsigned threads, const CacheSizes& caches) {
  const SieveSizes sizes = sieve_sizes_for(caches);
  const std::uint64_t segment = sizes.segment_bytes;
  const std::uint64_t run = 2 * segment;
  std::vector<std::uint64_t> counts(threads, 0);
  std::vector<std::thread> team;
  for (unsigned t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      Sieve sieve(last, sizes, (threads - 1) * run);
      for (std::uint64_t first = t * run; first <= last / 30; first += threads * run) {
        for (std::uint64_t s = first; s < first + run && s <= last / 30; s += segment) {
          for (const std::uint8_t byte : sieve.sieve(s)) counts[t] += std::popcount(byte);
        }
      }
    });
  }
  for (std::thread& thread : team) thread.join();
  std::uint64_t count = 3;  // 2, 3 and 5
  for (const std::uint64_t c : counts) count += c;
  return count;
}

TEST(Scale, CountsThePrimesUpToFarBounds) {
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  struct Case {
    std::uint64_t last;
    unsigned threads;
    CacheSizes caches;
    std::uint64_t count;
  };
  // This machine's caches, a small core's and a tiny one's.
  const CacheSizes here = machine_cache_sizes();
  const Case cases[] = {{std::uint64_t{1} << 31, 1, {16 << 10, 128 << 10}, 105097565},
                        {std::uint64_t{1} << 32, 4, {32 << 10, 256 << 10}, 203280221},
                        {10'000'000'000, cores, here, 455052511},
                        {10'000'000'000, cores, {32 << 10, 256 << 10}, 455052511},
                        {100'000'000'000, cores, here, 4118054813}};
  for (const Case& c : cases) {
    EXPECT_EQ(count_primes(c.last, c.threads, c.caches), c.count)
        << "pi(" << c.last << ") on " << c.threads << " threads, caches " << c.caches.l1d_bytes
        << "/" << c.caches.l2_bytes;
  }
}

}  // namespace
}  // namespace primes
