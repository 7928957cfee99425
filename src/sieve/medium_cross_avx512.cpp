// The AVX-512 crossing: see medium_primes.cpp for why.
//
// The segment is crossed off one L1-sized block at a time, so that every multiple lands in L1.
// In each block, thirty-two primes at a time, in two vectors of 32-bit lanes whose steps don't
// wait on each other, find theirs: the packed primes and next multiples taken apart with two
// permutations, each multiple's mask and its step's carry looked up together in one table of 64
// words, and its byte and mask packed in a word. The live lanes' words are compressed into a
// buffer, and 64 at a time they are crossed off one by one. Every value fits 32 bits, for bytes
// below 2^20 and primes below 2^28; the last primes short of a vector take masked lanes.
#include "sieve/medium_cross.hpp"

#if defined(__x86_64__)

#include <algorithm>
#include <array>
#include <cstdint>

#include "sieve/medium_lanes_avx512.hpp"
#include "sieve/wheel.hpp"

namespace primes::avx512 {
namespace {

#define PRIMES_AVX512_CROSS __attribute__((target("avx512f,popcnt")))

// step_carry[i][k] << 8 | mask[i][k], at i * 8 + k: a multiple's mask and its step's carry.
constexpr auto carries_and_masks = [] {
  std::array<std::int32_t, 64> table{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      table[i * 8 + k] =
          static_cast<std::int32_t>(wheel::step_carry[i][k] << 8 | wheel::mask[i][k]);
    }
  }
  return table;
}();
constexpr auto step_a = [] {
  std::array<std::int32_t, 16> table{};
  for (std::size_t k = 0; k < 16; ++k) table[k] = static_cast<std::int32_t>(wheel::step_a[k % 8]);
  return table;
}();

// The multiples a buffer gathers before they are crossed off.
constexpr std::uint32_t batch = 64;

// Crosses off `count` multiples, each its byte << 8 | its mask.
inline void cross_words(std::uint8_t* bits, const std::uint32_t* words, std::uint32_t count) {
  for (std::uint32_t n = 0; n < count; ++n) {
    bits[words[n] >> 8] &= static_cast<std::uint8_t>(words[n]);
  }
}

}  // namespace

bool cross_runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
}

namespace {

// The tables and permutations a crossing uses, in registers.
struct Constants {
  __m512i table0, table1, table2, table3, steps;
  PairLanes pairs;
  __m512i seven, one, upper_half, low_byte;
};

PRIMES_AVX512_CROSS Constants constants() {
  return {_mm512_loadu_si512(carries_and_masks.data()),
          _mm512_loadu_si512(carries_and_masks.data() + 16),
          _mm512_loadu_si512(carries_and_masks.data() + 32),
          _mm512_loadu_si512(carries_and_masks.data() + 48),
          _mm512_loadu_si512(step_a.data()),
          pair_lanes(),
          _mm512_set1_epi32(7),
          _mm512_set1_epi32(1),
          _mm512_set1_epi32(32),
          _mm512_set1_epi32(0xFF)};
}

// Sixteen primes in lanes (those past the last prime masked off), and which of them still have a
// multiple before the block's end.
struct Sixteen {
  __mmask8 first_half, last_half;
  __mmask16 live;
  __m512i prime, a, class_row, at, k;
};

PRIMES_AVX512_CROSS Sixteen load(const Constants& c, const std::int32_t* lanes, std::size_t left,
                                 __m512i stop) {
  Sixteen s;
  const auto valid = static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1u << left) - 1);
  s.first_half = static_cast<__mmask8>(valid);
  s.last_half = static_cast<__mmask8>(valid >> 8);
  const auto [prime, next] = take_apart(c.pairs, _mm512_maskz_loadu_epi64(s.first_half, lanes),
                                        _mm512_maskz_loadu_epi64(s.last_half, lanes + 16));
  s.prime = prime;
  s.a = _mm512_srli_epi32(s.prime, 3);
  s.class_row = _mm512_slli_epi32(_mm512_and_si512(s.prime, c.seven), 3);
  s.at = _mm512_srli_epi32(next, 3);
  s.k = _mm512_and_si512(next, c.seven);
  s.live = _mm512_mask_cmplt_epu32_mask(valid, s.at, stop);
  return s;
}

// Files each live lane's multiple in `words` after the `held` there, and moves it to its next.
PRIMES_AVX512_CROSS void step(const Constants& c, Sixteen& s, __m512i stop, std::uint32_t* words,
                              std::uint32_t& held) {
  const __m512i at_k = _mm512_or_si512(s.class_row, s.k);
  const __m512i entry =
      _mm512_mask_blend_epi32(_mm512_test_epi32_mask(at_k, c.upper_half),
                              _mm512_permutex2var_epi32(c.table0, at_k, c.table1),
                              _mm512_permutex2var_epi32(c.table2, at_k, c.table3));
  const __m512i word =
      _mm512_or_si512(_mm512_slli_epi32(s.at, 8), _mm512_and_si512(entry, c.low_byte));
  _mm512_storeu_si512(words + held, _mm512_maskz_compress_epi32(s.live, word));
  held += static_cast<std::uint32_t>(_mm_popcnt_u32(s.live));
  const __m512i step = _mm512_add_epi32(
      _mm512_mullo_epi32(s.a, _mm512_permutexvar_epi32(s.k, c.steps)), _mm512_srli_epi32(entry, 8));
  s.at = _mm512_mask_add_epi32(s.at, s.live, s.at, step);
  s.k = _mm512_mask_and_epi32(s.k, s.live, _mm512_add_epi32(s.k, c.one), c.seven);
  s.live = _mm512_mask_cmplt_epu32_mask(s.live, s.at, stop);
}

PRIMES_AVX512_CROSS void store(const Constants& c, const Sixteen& s, std::int32_t* lanes) {
  const __m512i moved = _mm512_or_si512(_mm512_slli_epi32(s.at, 3), s.k);
  _mm512_mask_storeu_epi64(lanes, s.first_half, first_eight(c.pairs, s.prime, moved));
  _mm512_mask_storeu_epi64(lanes + 16, s.last_half, last_eight(c.pairs, s.prime, moved));
}

// Crosses off the buffer's first `batch` multiples once it holds that many, and keeps the rest
// (fewer than two vectors').
inline void cross_full_batch(std::uint8_t* bits, std::uint32_t* words, std::uint32_t& held) {
  if (held < batch) return;
  cross_words(bits, words, batch);
  held -= batch;
  std::copy(words + batch, words + batch + 32, words);
}

}  // namespace

PRIMES_AVX512_CROSS void cross_medium(std::span<MediumPrime> primes, Segment segment,
                                      std::size_t block) {
  const auto end = static_cast<std::uint32_t>(segment.length);
  const Constants c = constants();
  auto* lanes = reinterpret_cast<std::int32_t*>(primes.data());
  // Room for a batch and the multiples of two vectors more.
  alignas(64) std::uint32_t words[batch + 32];
  for (std::uint32_t start = 0; start < end; start += static_cast<std::uint32_t>(block)) {
    const __m512i stop =
        _mm512_set1_epi32(static_cast<std::int32_t>(std::min<std::uint64_t>(end, start + block)));
    std::uint32_t held = 0;
    // Thirty-two primes at a time, in two vectors whose steps don't wait on each other.
    for (std::size_t n = 0; n < primes.size(); n += 32) {
      Sixteen one = load(c, lanes + 2 * n, primes.size() - n, stop);
      Sixteen two = n + 16 < primes.size()
                        ? load(c, lanes + 2 * n + 32, primes.size() - n - 16, stop)
                        : Sixteen{0, 0, 0, one.prime, one.a, one.class_row, one.at, one.k};
      if ((one.live | two.live) == 0) continue;
      do {
        step(c, one, stop, words, held);
        step(c, two, stop, words, held);
        cross_full_batch(segment.bits, words, held);
      } while ((one.live | two.live) != 0);
      store(c, one, lanes + 2 * n);
      store(c, two, lanes + 2 * n + 32);
    }
    cross_words(segment.bits, words, held);
  }
  // Every next multiple now lies at or past the end: count it from there.
  const __m512i back = _mm512_set1_epi32(static_cast<std::int32_t>(end << 3));
  for (std::size_t n = 0; n < primes.size(); n += 8) {
    const std::size_t left = primes.size() - n;
    const auto valid = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
    const __m512i pair = _mm512_maskz_loadu_epi64(valid, lanes + 2 * n);
    _mm512_mask_storeu_epi64(lanes + 2 * n, valid, _mm512_mask_sub_epi32(pair, 0xAAAA, pair, back));
  }
}

}  // namespace primes::avx512

#else

namespace primes::avx512 {

bool cross_runs_here() {
  return false;
}

void cross_medium(std::span<MediumPrime> primes, Segment segment, std::size_t) {
  portable::cross_medium(primes, segment);
}

}  // namespace primes::avx512

#endif
