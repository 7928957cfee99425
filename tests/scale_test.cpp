// Far bounds, against published prime counts. Labelled "scale": seconds, not milliseconds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "sieve.hpp"

namespace primes {
namespace {

// pi(last), counted through the sieve's bitmaps, with `threads` sieves taking every
// threads-th segment as the command's threads do.
std::uint64_t count_primes(std::uint64_t last, unsigned threads) {
  constexpr std::uint64_t segment = Sieve::default_segment_bytes;
  std::vector<std::uint64_t> counts(threads, 0);
  std::vector<std::thread> team;
  for (unsigned t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      Sieve sieve(last, segment, (threads - 1) * segment);
      for (std::uint64_t first = t * segment; first <= last / 30; first += threads * segment) {
        for (const std::uint8_t byte : sieve.sieve(first)) counts[t] += std::popcount(byte);
      }
    });
  }
  for (std::thread& thread : team) thread.join();
  std::uint64_t count = 3;  // 2, 3 and 5
  for (const std::uint64_t c : counts) count += c;
  return count;
}

TEST(Scale, CountsThePrimesUpTo2To31) {
  EXPECT_EQ(count_primes(std::uint64_t{1} << 31, 1), 105097565u);
}

TEST(Scale, CountsThePrimesUpTo2To32) {
  EXPECT_EQ(count_primes(std::uint64_t{1} << 32, 4), 203280221u);
}

TEST(Scale, CountsThePrimesUpTo10To10) {
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  EXPECT_EQ(count_primes(10'000'000'000ull, threads), 455052511u);
}

}  // namespace
}  // namespace primes
