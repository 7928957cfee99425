/*
 * Builds a table of wheel bytes for each small group of primes, then fills a requested stretch of
 * the bitmap by ANDing the tables, so a bit survives only if every table keeps it. The tables are
 * constant and each call works out its own place in them from first_byte, so calls share no
 * changing state and may come in any order.
 */
#include "presieve.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "wheel.hpp"

namespace primes {
namespace {

// The wheel bytes of the integers with none of `factors`, over one period: their product.
template <std::size_t Period>
constexpr std::array<std::uint8_t, Period> pattern(std::initializer_list<std::uint32_t> factors) {
  // Period must be a multiple of each factor: moving on Period bytes adds 30 * Period to n, which
  // then leaves every remainder unchanged. For 7, 11 and 13 that is 1001 bytes, or 30030 integers.
  std::array<std::uint8_t, Period> bytes{};
  for (std::size_t b = 0; b < Period; ++b) {
    std::uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t n = 30 * b + wheel::residues[k];
      bool kept = true;
      for (const std::uint32_t f : factors) kept = kept && n % f != 0;
      if (kept) bits |= 1u << k;
    }
    bytes[b] = bits;
  }
  return bytes;
}

constexpr auto p7_11_13 = pattern<7 * 11 * 13>({7, 11, 13});
constexpr auto p17_19_23 = pattern<17 * 19 * 23>({17, 19, 23});
constexpr auto p29_31 = pattern<29 * 31>({29, 31});
constexpr auto p37_41 = pattern<37 * 41>({37, 41});
constexpr auto p43_47 = pattern<43 * 47>({43, 47});
constexpr auto p53_59 = pattern<53 * 59>({53, 59});
constexpr auto p61_67 = pattern<61 * 67>({61, 67});
constexpr auto p71_73 = pattern<71 * 73>({71, 73});
constexpr auto p79_83 = pattern<79 * 83>({79, 83});
constexpr auto p89_97 = pattern<89 * 97>({89, 97});
constexpr auto p101_103 = pattern<101 * 103>({101, 103});
constexpr auto p107_109 = pattern<107 * 109>({107, 109});
constexpr auto p113_127 = pattern<113 * 127>({113, 127});

constexpr std::size_t count = 13;
// Entry j here and entry j of periods must describe the same table, or reads would wrap at the
// wrong place.
constexpr std::array<const std::uint8_t*, count> patterns{
    p7_11_13.data(), p17_19_23.data(), p29_31.data(),  p37_41.data(), p43_47.data(),
    p53_59.data(),   p61_67.data(),    p71_73.data(),  p79_83.data(), p89_97.data(),
    p101_103.data(), p107_109.data(),  p113_127.data()};
constexpr std::array<std::size_t, count> periods{
    p7_11_13.size(), p17_19_23.size(), p29_31.size(),  p37_41.size(), p43_47.size(),
    p53_59.size(),   p61_67.size(),    p71_73.size(),  p79_83.size(), p89_97.size(),
    p101_103.size(), p107_109.size(),  p113_127.size()};
// The sieve starts crossing off above this constant, so a prime up to it that no table covers
// would leave its multiples standing.
static_assert(largest_presieved_prime == 127);

}  // namespace

void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out) {
  std::array<std::size_t, count> at{};
  for (std::size_t j = 0; j < count; ++j) at[j] = first_byte % periods[j];
  while (length > 0) {
    // The longest run in which no pattern starts over: one pass ANDs them all.
    std::size_t run = length;
    // Each at[j] is below its period, so run is at least 1 and the loop ends. From first_byte 1000
    // the first table has 1001 - 1000 = 1 byte left, so the first run is one byte.
    for (std::size_t j = 0; j < count; ++j) run = std::min(run, periods[j] - at[j]);
    std::array<const std::uint8_t*, count> from{};
    for (std::size_t j = 0; j < count; ++j) from[j] = patterns[j] + at[j];
    for (std::size_t t = 0; t < run; ++t) {
      // Assigned from the first table, so whatever out held before doesn't matter.
      std::uint8_t byte = from[0][t];
      for (std::size_t j = 1; j < count; ++j) byte &= from[j][t];
      out[t] = byte;
    }
    out += run;
    length -= run;
    for (std::size_t j = 0; j < count; ++j) {
      at[j] += run;
      // run never exceeds what was left of a table, so at[j] can reach its period but not pass it,
      // and no division is needed.
      if (at[j] == periods[j]) at[j] = 0;
    }
  }
}

}  // namespace primes
