#include "sieve/sieve.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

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

// Every prime up to `last` in the segments of `share`, the way its thread sees them, with `sizes`
// (whose segment must be the share's).
std::vector<std::uint64_t> sieved(std::uint64_t last, const Share& share, const SieveSizes& sizes) {
  std::vector<std::uint64_t> primes;
  if (share.thread == 0) {
    for (const std::uint64_t p : {2, 3, 5}) {
      if (p <= last) primes.push_back(p);
    }
  }
  Sieve sieve(last, sizes, (share.threads - 1) * share.run * share.segment);
  for (std::uint64_t first = 0; first <= last / 30; first += share.segment) {
    if (share.in(first)) decode(sieve.sieve(first), first, primes);
  }
  return primes;
}

std::vector<std::uint64_t> sieved(std::uint64_t last, const Share& share = {}) {
  return sieved(last, share, SieveSizes::for_segment(share.segment));
}

std::vector<std::uint64_t> reference_share(const std::vector<std::uint64_t>& all,
                                           const Share& share) {
  std::vector<std::uint64_t> primes;
  for (const std::uint64_t p : all) {
    if (share.in(p / 30)) primes.push_back(p);
  }
  return primes;
}

std::vector<std::uint64_t> reference_share(std::uint64_t last, const Share& share) {
  return reference_share(testing::reference_primes(last), share);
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

// The sizes chosen for three kinds of caches (this machine's, a small core's, a tiny one's), across
// the first segments' and blocks' ends, the last segment ending in its first block, half-way, or
// in the middle of a block, on one thread and on three taking runs of two.
TEST(Sieve, MatchesTheReferenceWithTheSizesOfSeveralCaches) {
  const CacheSizes caches[] = {{48 << 10, 1 << 20}, {32 << 10, 256 << 10}, {16 << 10, 128 << 10}};
  for (const CacheSizes& cache : caches) {
    const SieveSizes sizes = sieve_sizes_for(cache);
    for (const std::uint64_t last :
         {30 * sizes.block_bytes + 1, 30 * sizes.segment_bytes - 1,
          30 * sizes.segment_bytes * 2 + 7, 30 * sizes.segment_bytes * 5 / 2,
          30 * (2 * sizes.segment_bytes + 3 * sizes.block_bytes + sizes.block_bytes / 3) + 11}) {
      const auto all = testing::reference_primes(last);
      for (const std::uint64_t threads : {1, 3}) {
        for (std::uint64_t thread = 0; thread < threads; ++thread) {
          const Share share{sizes.segment_bytes, 2, threads, thread};
          ASSERT_EQ(sieved(last, share, sizes), reference_share(all, share))
              << "caches " << cache.l1d_bytes << "/" << cache.l2_bytes << ", last " << last
              << ", thread " << thread << " of " << threads;
        }
      }
    }
  }
}

// Sizes scaled down so that every kind has primes up to a few million: primes blocked or not,
// small, medium and large, each boundary moved on its own, on one thread and on three.
TEST(Sieve, MatchesTheReferenceAcrossEveryKindsBoundary) {
  const SieveSizes cases[] = {{1024, 256, 200, 512, 2048}, {1024, 1024, 1024, 1024, 1024},
                              {1024, 128, 127, 128, 8192}, {256, 64, 64, 1000, 2048},
                              {4096, 512, 300, 600, 700},  {64, 8, 8, 64, 512},
                              {512, 512, 131, 131, 131}};
  for (const SieveSizes& sizes : cases) {
    for (const std::uint64_t last :
         {std::uint64_t{3'000'017}, 30 * std::uint64_t{sizes.segment_bytes} * 7 - 1}) {
      const auto all = testing::reference_primes(last);
      for (const std::uint64_t threads : {1, 3}) {
        for (std::uint64_t thread = 0; thread < threads; ++thread) {
          const Share share{sizes.segment_bytes, 2, threads, thread};
          ASSERT_EQ(sieved(last, share, sizes), reference_share(all, share))
              << "segment " << sizes.segment_bytes << ", block " << sizes.block_bytes << " to "
              << sizes.blocked_up_to << ", small to " << sizes.small_up_to << ", medium to "
              << sizes.medium_up_to << ", last " << last << ", thread " << thread;
        }
      }
    }
  }
}

// A gap other than the usual one (here: the sieve is told of none) takes a division per prime,
// and must land each prime where the usual one would: with short segments, where most primes are
// medium or large, and with segments and blocks long enough for the smallest blocked and small
// primes to cross without the multiples of 7, keeping their place among seven cycles across the
// gaps.
TEST(Sieve, CrossesGapsItWasNotToldOf) {
  struct Case {
    std::uint64_t last;
    SieveSizes sizes;
  };
  const Case cases[] = {{3'000'000, SieveSizes::for_segment(64)},
                        {60'000'000, {32768, 4096, 1024, 8192, 8 * 32768}}};
  for (const Case& c : cases) {
    const std::uint64_t segment = c.sizes.segment_bytes;
    std::vector<std::uint64_t> primes;
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t p : testing::reference_primes(c.last)) {
      if (p > 5 && p / 30 / segment % 5 < 2) expected.push_back(p);
    }
    Sieve sieve(c.last, c.sizes);
    for (std::uint64_t first = 0; first <= c.last / 30; first += segment) {
      if (first / segment % 5 < 2) decode(sieve.sieve(first), first, primes);
    }
    EXPECT_EQ(primes, expected) << "segment " << segment;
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

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
// The bytes malloc has given out and not yet taken back, mapped ones included.
std::size_t allocated() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Whether allocated() follows what is given out here (not under the sanitizers).
bool malloc_says() {
  const std::size_t at_start = allocated();
  // Called, not a new-expression, so that no compiler leaves it out.
  void* volatile probe = ::operator new(1 << 20);
  const bool says = allocated() >= at_start + (1 << 20);
  ::operator delete(probe);
  return says;
}

// Far out, where nearly every sieving prime is large: the memory a sieve holds stays within its
// footprint, and crossing gaps between runs of segments takes none beyond the primes themselves.
TEST(Sieve, HoldsNoMoreThanItsFootprintFarOut) {
  const std::uint64_t last = 100'000'000'000'000;  // 620,000 sieving primes, mostly large
  const SieveSizes sizes = sieve_sizes_for({32 << 10, 512 << 10});
  const std::uint64_t first =
      last / 30 / sizes.segment_bytes * sizes.segment_bytes - 40 * sizes.segment_bytes;
  if (!malloc_says()) GTEST_SKIP() << "malloc here does not say what it has given out";
  const std::size_t at_start = allocated();
  Sieve sieve(last, sizes, 3 * sizes.segment_bytes);
  for (std::uint64_t s = 0; s < 2; ++s) sieve.sieve(first + s * sizes.segment_bytes);
  const std::size_t before_jumps = allocated() - at_start;
  for (std::uint64_t run = 1; run <= 4; ++run) {
    for (std::uint64_t s = 0; s < 2; ++s) sieve.sieve(first + (5 * run + s) * sizes.segment_bytes);
  }
  const std::size_t after_jumps = allocated() - at_start;
  EXPECT_LE(after_jumps, before_jumps + before_jumps / 20);
  EXPECT_LE(after_jumps, Sieve::footprint_bytes(last, sizes));
  EXPECT_GE(after_jumps, 12 * 600'000u);  // the primes themselves, so the figures mean something
}

// With the room for a whole run taken up front, sieving asks for no more: not as the sieving
// primes of every kind join (78,000 up to 10^12, from the first segment to the last ones), nor
// across jumps.
TEST(Sieve, TakesNoMoreMemoryOnceTheWholeRunIsReserved) {
  if (!malloc_says()) GTEST_SKIP() << "malloc here does not say what it has given out";
  const std::uint64_t last = 1'000'000'000'000;
  for (const SieveSizes& sizes :
       {sieve_sizes_for({32 << 10, 256 << 10}), SieveSizes{1024, 256, 200, 512, 8192}}) {
    const std::uint64_t segment = sizes.segment_bytes;
    Sieve sieve(last, sizes, 2 * segment);
    sieve.reserve_whole_run();
    sieve.sieve(0);  // makes its bitmap
    const std::size_t reserved = allocated();
    sieve.sieve(3 * segment);
    for (std::uint64_t first = last / 30 / segment * segment - 9 * segment; first <= last / 30;
         first += 3 * segment) {
      sieve.sieve(first);
    }
    EXPECT_EQ(allocated(), reserved) << "segment " << segment;
  }
}
#endif

}  // namespace
}  // namespace primes
