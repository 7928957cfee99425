#include "sieve/wheel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace primes {
namespace {

// Walks from `place` through the multiples of p = 30a + residues[i], one at a time, to the first
// at or past byte `gap`: what after_gap must find without walking.
wheel::Place walk(std::int64_t a, std::uint32_t i, wheel::Place place, std::int64_t gap) {
  const std::int64_t p = 30 * a + wheel::residues[i];
  if (gap - place.cycle > 2 * p) place = {place.cycle + (gap - place.cycle) / p * p - p, 0};
  while (place.cycle + wheel::multiple_offset(a, i, place.k) < gap) {
    if (++place.k == 8) place = {place.cycle + p, 0};
  }
  return {place.cycle - gap, place.k};
}

// Each prime's place as the sieve leaves it after a segment: its next multiple at or past the
// segment's end, the one before it not.
TEST(Wheel, AfterGapLandsOnTheFirstMultiplePastTheGap) {
  std::mt19937_64 random(8);
  for (int n = 0; n < 100'000; ++n) {
    // Every fourth prime is as large as sieving primes get (under 2^32), where 30 times a
    // cycle's offset no longer fits 32 bits.
    const std::int64_t a =
        std::uniform_int_distribution<std::int64_t>(3, n % 4 == 3 ? 143'165'575 : 1 << 20)(random);
    const auto i = static_cast<std::uint32_t>(random() % 8);
    const std::int64_t p = 30 * a + wheel::residues[i];
    const wheel::Place place =
        walk(a, i, {-std::uniform_int_distribution<std::int64_t>(0, p - 1)(random), 0}, 0);
    const auto gap = static_cast<std::uint64_t>(
        n % 2 ? std::uniform_int_distribution<std::int64_t>(0, 3 * p)(random)
              : std::uniform_int_distribution<std::int64_t>(0, 1ll << 40)(random));
    const wheel::Place expected = walk(a, i, place, static_cast<std::int64_t>(gap));
    const wheel::Place got =
        wheel::after_gap(a, i, place, gap, gap % static_cast<std::uint64_t>(p));
    ASSERT_EQ(got.cycle + wheel::multiple_offset(a, i, got.k),
              expected.cycle + wheel::multiple_offset(a, i, expected.k))
        << "p " << p << ", place " << place.cycle << "/" << place.k << ", gap " << gap;
    ASSERT_EQ(got.k, expected.k);
  }
}

// A prime joining the sieve at a segment starts at or past the segment's start and misses no
// multiple p*q, q prime to 30, at or past both the start and p's square: the multiple before the
// one it starts from lies before the segment or below the square.
TEST(Wheel, FirstPlaceMissesNoMultipleDue) {
  for (const std::uint64_t p :
       {std::uint64_t{101}, std::uint64_t{127}, std::uint64_t{65521}, std::uint64_t{1000003}}) {
    const std::uint64_t square = p * p / 30;
    const std::uint64_t firsts[] = {0, 1, square - 1, square, square + 7, 12345678901};
    for (const std::uint64_t first : firsts) {
      const auto a = static_cast<std::int64_t>(p / 30);
      const auto i = static_cast<std::uint32_t>(wheel::bit_of(p % 30));
      const wheel::Place place = wheel::first_place(p, first);
      EXPECT_GE(place.cycle + wheel::multiple_offset(a, i, place.k), 0) << p << " from " << first;
      // The multiple before: p * (30m + residues[k]) for cycle m.
      const std::uint64_t m = (first + static_cast<std::uint64_t>(place.cycle)) / p;
      const std::uint64_t before =
          place.k > 0 ? p * (30 * m + wheel::residues[place.k - 1]) : p * (30 * m - 1);
      EXPECT_TRUE(before / 30 < first || before < p * p) << p << " from " << first;
    }
  }
}

}  // namespace
}  // namespace primes
