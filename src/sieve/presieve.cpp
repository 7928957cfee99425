// The multiples of every prime from 7 to 149 are crossed off by ANDing fifteen repeating
// patterns instead of one multiple at a time. In wheel bytes the multiples of 7*11*13 repeat
// every 1001 bytes, those of 17*19*23 every 7429, and those of each pair from 29*31 to 139*149
// every p*q bytes (at most 20711); all are built at compile time, each with its first 512 bytes
// again at its end, so that one pass ANDs them all over runs of at least 512 bytes, in the widest
// vectors the processor has. Up to 10^10 these 32 primes would make 51% of all crossings (the sum
// of 1/p over them against the sum over every sieving prime), while the patterns cost 7% of the
// sieve's time. One pass over all of them took 0.95x the time of the whole sieve that ten passes
// to 97 did (e3f3b5b), and the overrun with the widest vectors 0.93x again (59122a2; Zen 5, the
// figures in doc/measurements.md).
//
// A pair pays while its two primes cost more crossed off in the blocks than one more pattern read
// from L2 costs: on a Zen 3 with AVX2 the pairs 131*137 and 139*149 took 0.99x the time of the
// sieve alone up to 10^10 on one core (at 01efc47). The patterns are program text, and the text
// counts against an address-space limit (the README's `ulimit -v` figure for one thread listing
// up to 10^10): the four pairs to 167 took 92 KB where these two take 40 KB, and three pairs to
// 157 gained no more on a Zen 5 (0.996x, at 2824027). The primes past the pairs each on its own, a
// pattern of p bytes that stays in L1, cost as much as they save: a load a vector from L1 costs
// about what one prime's crossings do (1.00x, at 01efc47).
#include "sieve/presieve.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "sieve/wheel.hpp"

namespace primes {
namespace {

// Each pattern goes on past its period by this many bytes (its start again), so that a pass can
// run on for that long from any place in it: the runs are long enough for wide vectors, with few
// bytes left over at their ends.
constexpr std::size_t overrun = 512;

// The wheel bytes of the integers with none of `factors`, over one period (their product) and
// the overrun past it.
template <std::size_t Period>
constexpr std::array<std::uint8_t, Period + overrun> pattern(
    std::initializer_list<std::uint32_t> factors) {
  static_assert(Period >= overrun);
  std::array<std::uint8_t, Period + overrun> bytes{};
  for (std::uint8_t& b : bytes) b = 0xff;
  // Integer 30b + residues[k] is a multiple of f every f bytes, from the first such b below f.
  for (const std::uint32_t f : factors) {
    for (int k = 0; k < 8; ++k) {
      std::size_t b = 0;
      while ((30 * b + wheel::residues[k]) % f != 0) ++b;
      for (; b < bytes.size(); b += f) bytes[b] &= static_cast<std::uint8_t>(~(1u << k));
    }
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
constexpr auto p131_137 = pattern<131 * 137>({131, 137});
constexpr auto p139_149 = pattern<139 * 149>({139, 149});

constexpr std::size_t count = 15;
constexpr std::array<const std::uint8_t*, count> patterns{
    p7_11_13.data(), p17_19_23.data(), p29_31.data(),   p37_41.data(),   p43_47.data(),
    p53_59.data(),   p61_67.data(),    p71_73.data(),   p79_83.data(),   p89_97.data(),
    p101_103.data(), p107_109.data(),  p113_127.data(), p131_137.data(), p139_149.data()};
// Each pattern's period, without the overrun.
constexpr std::array<std::size_t, count> periods = [] {
  std::array<std::size_t, count> sizes{
      p7_11_13.size(), p17_19_23.size(), p29_31.size(),   p37_41.size(),   p43_47.size(),
      p53_59.size(),   p61_67.size(),    p71_73.size(),   p79_83.size(),   p89_97.size(),
      p101_103.size(), p107_109.size(),  p113_127.size(), p131_137.size(), p139_149.size()};
  for (std::size_t& size : sizes) size -= overrun;
  return sizes;
}();
static_assert(largest_presieved_prime == 149);

// On x86-64 the pass is built for AVX-512 and AVX2 as well as the baseline, and the loader picks
// the widest the processor has. Not under ThreadSanitizer: the loader runs the picker before the
// sanitizer's runtime is up, and its instrumented code then crashes the program at start.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PRIMES_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PRIMES_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && \
    !defined(PRIMES_THREAD_SANITIZER)
#define PRIMES_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define PRIMES_WIDEST_VECTORS
#endif

PRIMES_WIDEST_VECTORS
void and_patterns(const std::array<const std::uint8_t*, count>& from, std::size_t run,
                  std::uint8_t* __restrict out) {
  // Each pattern its own pointer, none of them the output's: the loop vectorizes.
  static_assert(count == 15);
  const std::uint8_t* const f0 = from[0];
  const std::uint8_t* const f1 = from[1];
  const std::uint8_t* const f2 = from[2];
  const std::uint8_t* const f3 = from[3];
  const std::uint8_t* const f4 = from[4];
  const std::uint8_t* const f5 = from[5];
  const std::uint8_t* const f6 = from[6];
  const std::uint8_t* const f7 = from[7];
  const std::uint8_t* const f8 = from[8];
  const std::uint8_t* const f9 = from[9];
  const std::uint8_t* const f10 = from[10];
  const std::uint8_t* const f11 = from[11];
  const std::uint8_t* const f12 = from[12];
  const std::uint8_t* const f13 = from[13];
  const std::uint8_t* const f14 = from[14];
  for (std::size_t t = 0; t < run; ++t) {
    out[t] = f0[t] & f1[t] & f2[t] & f3[t] & f4[t] & f5[t] & f6[t] & f7[t] & f8[t] & f9[t] &
             f10[t] & f11[t] & f12[t] & f13[t] & f14[t];
  }
}

}  // namespace

void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out) {
  std::array<std::size_t, count> at{};
  for (std::size_t j = 0; j < count; ++j) at[j] = first_byte % periods[j];
  while (length > 0) {
    // The longest run that every pattern has room for, in whole vectors unless it is the last:
    // one pass ANDs them all.
    std::size_t run = periods[0] + overrun - at[0];
    for (std::size_t j = 1; j < count; ++j) run = std::min(run, periods[j] + overrun - at[j]);
    run = std::min(length, run / 64 * 64);
    std::array<const std::uint8_t*, count> from{};
    for (std::size_t j = 0; j < count; ++j) from[j] = patterns[j] + at[j];
    and_patterns(from, run, out);
    out += run;
    length -= run;
    for (std::size_t j = 0; j < count; ++j) {
      at[j] += run;
      if (at[j] >= periods[j]) at[j] -= periods[j];
    }
  }
}

}  // namespace primes
