#include "sieve.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "reference.hpp"

namespace primes {
namespace {

constexpr std::uint64_t segment = 32 * 1024;

// The primes the sieve finds in one segment, decoded from its bitmap bit by bit.
void decode(std::span<const std::uint8_t> bits, std::uint64_t first_byte,
            std::vector<std::uint64_t>& out) {
  constexpr std::uint64_t residues[8] = {1, 7, 11, 13, 17, 19, 23, 29};
  for (std::size_t b = 0; b < bits.size(); ++b) {
    for (int k = 0; k < 8; ++k) {
      if (bits[b] >> k & 1) out.push_back(30 * (first_byte + b) + residues[k]);
    }
  }
}

// How a thread takes its share of segments: runs of `run` consecutive segments, the run k with
// k % threads == thread, as the listing's threads do.
struct Share {
  std::uint64_t segment = 32 * 1024;
  std::uint64_t run = 1;
  std::uint64_t threads = 1;
  std::uint64_t thread = 0;
  bool in(std::uint64_t byte) const { return byte / segment / run % threads == thread; }
};

// Every prime up to `last` in the segments of `share`, the way its thread sees them.
std::vector<std::uint64_t> sieved(std::uint64_t last, const Share& share = {}) {
  std::vector<std::uint64_t> primes;
  if (share.thread == 0) {
    for (const std::uint64_t p : {2, 3, 5}) {
      if (p <= last) primes.push_back(p);
    }
  }
  Sieve sieve(last, share.segment, (share.threads - 1) * share.run * share.segment);
  for (std::uint64_t first = 0; first <= last / 30; first += share.segment) {
    if (share.in(first)) decode(sieve.sieve(first), first, primes);
  }
  return primes;
}

std::vector<std::uint64_t> reference_share(std::uint64_t last, const Share& share) {
  std::vector<std::uint64_t> primes;
  for (const std::uint64_t p : testing::reference_primes(last)) {
    if (share.in(p / 30)) primes.push_back(p);
  }
  return primes;
}

TEST(Sieve, MatchesTheReferenceForEveryBoundUpTo3000) {
  const auto all = testing::reference_primes(3000);
  for (std::uint64_t last = 0; last <= 3000; ++last) {
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t p : all) {
      if (p <= last) expected.push_back(p);
    }
    ASSERT_EQ(sieved(last), expected) << "last " << last;
  }
}

TEST(Sieve, MatchesTheReferenceForRandomBoundsUpToMillions) {
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<std::uint64_t> bound(3000, 6'000'000);
  for (int i = 0; i < 12; ++i) {
    const std::uint64_t last = bound(random);
    ASSERT_EQ(sieved(last), testing::reference_primes(last)) << "last " << last;
  }
}

TEST(Sieve, MatchesTheReferenceAroundSegmentEdges) {
  for (std::uint64_t k = 1; k <= 3; ++k) {
    for (const std::int64_t delta : {-30, -1, 0, 1, 29, 30}) {
      const std::uint64_t last = 30 * segment * k + delta;
      ASSERT_EQ(sieved(last), testing::reference_primes(last)) << "last " << last;
    }
  }
}

TEST(Sieve, SkipsTheSegmentsOfOtherThreads) {
  const std::uint64_t last = 30 * segment * 23 + 17;  // 23 segments and a bit
  for (const std::uint64_t threads : {2, 3, 7, 24}) {
    for (std::uint64_t thread = 0; thread < threads; thread += 1 + threads / 3) {
      const Share share{segment, 1, threads, thread};
      ASSERT_EQ(sieved(last, share), reference_share(last, share))
          << threads << " threads, thread " << thread;
    }
  }
}

// Segments so short that most sieving primes are medium (up to eight times the segment) or large
// (beyond, kept in buckets), taken in runs by several threads: every prime's place is carried
// across segment ends, bucket rings and the gaps between runs, usual or not.
TEST(Sieve, MatchesTheReferenceWithShortSegmentsInRuns) {
  struct Case {
    std::uint64_t last, segment, run, threads;
  };
  const Case cases[] = {{3'000'000, 8, 1, 1},        {2'000'003, 64, 1, 1},
                        {2'000'029, 64, 3, 2},       {1'999'999, 64, 4, 3},
                        {4'000'000, 256, 2, 8},      {5'000'011, 1024, 5, 3},
                        {30 * 64 * 12 - 1, 64, 2, 3}};
  for (const Case& c : cases) {
    for (std::uint64_t thread = 0; thread < c.threads; ++thread) {
      const Share share{c.segment, c.run, c.threads, thread};
      ASSERT_EQ(sieved(c.last, share), reference_share(c.last, share))
          << "last " << c.last << ", segment " << c.segment << ", run " << c.run << ", thread "
          << thread << " of " << c.threads;
    }
  }
}

// A gap other than the usual one (here: the sieve is told of none) takes a division per prime,
// and must land each prime where the usual one would.
TEST(Sieve, CrossesGapsItWasNotToldOf) {
  const std::uint64_t last = 3'000'000;
  std::vector<std::uint64_t> primes;
  std::vector<std::uint64_t> expected;
  for (const std::uint64_t p : testing::reference_primes(last)) {
    if (p > 5 && p / 30 / 64 % 5 < 2) expected.push_back(p);
  }
  Sieve sieve(last, 64);
  for (std::uint64_t first = 0; first <= last / 30; first += 64) {
    if (first / 64 % 5 < 2) decode(sieve.sieve(first), first, primes);
  }
  EXPECT_EQ(primes, expected);
}

// Published values of pi(10^k), counted through the sieve's bitmaps.
TEST(Sieve, CountsThePrimesBelowPowersOfTen) {
  const std::uint64_t counts[] = {4, 25, 168, 1229, 9592, 78498, 664579, 5761455, 50847534};
  std::uint64_t last = 10;
  for (const std::uint64_t expected : counts) {
    Sieve sieve(last, segment);
    std::uint64_t count = 3;  // 2, 3 and 5
    for (std::uint64_t first = 0; first <= last / 30; first += segment) {
      for (const std::uint8_t byte : sieve.sieve(first)) count += std::popcount(byte);
    }
    EXPECT_EQ(count, expected) << "pi(" << last << ")";
    last *= 10;
  }
}

bool prime_by_trial_division(std::uint64_t n) {
  if (n < 2) return false;
  for (std::uint64_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// Far out, with a million sieving primes, against trial division; the segment ends at `last`.
TEST(Sieve, MatchesTrialDivisionJustBelow2To40) {
  const std::uint64_t last = (std::uint64_t{1} << 40) - 1;
  const std::uint64_t first = last / 30 - 12;  // the last 390 or so integers
  Sieve sieve(last, segment);
  std::vector<std::uint64_t> primes;
  decode(sieve.sieve(first), first, primes);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t n = 30 * first; n <= last; ++n) {
    if (prime_by_trial_division(n)) expected.push_back(n);
  }
  EXPECT_EQ(primes, expected);
  EXPECT_EQ(expected.back(), last - 86);  // 2^40 - 87, the largest prime below 2^40
}

}  // namespace
}  // namespace primes
