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

// Every prime up to `last`, from every `stride`-th segment starting at segment `offset`, the way
// one thread of `stride` sees them.
std::vector<std::uint64_t> sieved(std::uint64_t last, std::uint64_t stride = 1,
                                  std::uint64_t offset = 0) {
  std::vector<std::uint64_t> primes;
  if (offset == 0) {
    for (const std::uint64_t p : {2, 3, 5}) {
      if (p <= last) primes.push_back(p);
    }
  }
  Sieve sieve(last, segment, (stride - 1) * segment);
  for (std::uint64_t first = offset * segment; first <= last / 30; first += stride * segment) {
    decode(sieve.sieve(first), first, primes);
  }
  return primes;
}

std::vector<std::uint64_t> reference_segments(std::uint64_t last, std::uint64_t stride,
                                              std::uint64_t offset) {
  std::vector<std::uint64_t> primes;
  for (const std::uint64_t p : testing::reference_primes(last)) {
    if ((p / 30 / segment) % stride == offset) primes.push_back(p);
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
  for (const std::uint64_t stride : {2, 3, 7, 24}) {
    for (std::uint64_t offset = 0; offset < stride; offset += 1 + stride / 3) {
      ASSERT_EQ(sieved(last, stride, offset), reference_segments(last, stride, offset))
          << "stride " << stride << " offset " << offset;
    }
  }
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
