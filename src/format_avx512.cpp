// The AVX-512 path: see the opening comment of format.cpp for why and how fast.
//
// Each number is split as P * 10^8 + R. A run is a stretch of numbers sharing P and their count of
// digits; its P is written once, as a prefix, into a vector. For the primes of a batch of words in
// one run, the bits become R values with one compress per word (the 64 offsets of a word's bits,
// kept in a vector, squeezed to those that are set) into a staging array; then 8 at a time they
// become 8 digits each in one vector (a multiply-shift division by 10^4, then by 100, then by 10,
// all 8 numbers at once), and one two-source byte permutation per 64 bytes of text interleaves
// prefix, digits and tabs. Text is stored a whole group of 8 at a time and the end is moved on by
// as many as there were, so stores past the end (at most 192 bytes) are overwritten or left beyond
// it. Batches that cross the end of a run, rare as they are (one in 13,000 of 32 words above
// 10^8), and the first 3 MB of the bitmap, where digit counts change often, go the portable way.
#include "format_paths.hpp"

#if defined(__x86_64__)

// GCC 12 warns that its own intrinsics' placeholder for ignored lanes may be uninitialized
// (GCC bug 105593); the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "wheel.hpp"

#define PRIMES_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

namespace primes::avx512 {
namespace {

constexpr std::uint64_t run_block = 100'000'000;  // the last 8 digits are made for each number
constexpr std::size_t batch_words = 32;
constexpr std::size_t longest = 20;  // digits below 2^64
constexpr std::size_t tab_at = 16;   // in the prefix vector, after at most 12 digits
constexpr std::size_t most_stores = 3;
constexpr std::size_t store_slack = 64 * most_stores;

// The integer of each bit of a word, counted from the word's first: what the compress picks from.
constexpr auto word_offsets = [] {
  std::array<std::uint8_t, 64> offsets{};
  for (std::size_t b = 0; b < 64; ++b)
    offsets[b] = static_cast<std::uint8_t>(wheel::word_offsets[b]);
  return offsets;
}();

// placing[d][j]: for 8 numbers of d digits, where each byte of the j-th 64 bytes of their text
// comes from: below 64, a byte of the 8 numbers' last 8 digits (8 bytes each); from 64 on, a byte
// of the prefix vector (the digits above the last 8, then the tab).
constexpr auto placing = [] {
  std::array<std::array<std::array<std::uint8_t, 64>, most_stores>, longest + 1> table{};
  for (std::size_t d = 1; d <= longest; ++d) {
    const std::size_t stride = d + 1;
    const std::size_t lead = d > 8 ? d - 8 : 0;  // digits of the prefix
    const std::size_t skip = d < 8 ? 8 - d : 0;  // leading zeros of the last 8 digits
    for (std::size_t q = 0; q < 64 * most_stores; ++q) {
      const std::size_t i = q / stride;
      const std::size_t r = q % stride;
      std::size_t from = 0;
      if (i < 8) {
        if (r < lead) {
          from = 64 + r;
        } else if (r < d) {
          from = 8 * i + skip + (r - lead);
        } else {
          from = 64 + tab_at;
        }
      }
      table[d][q / 64][q % 64] = static_cast<std::uint8_t>(from);
    }
  }
  return table;
}();

// Numbers sharing their digit count and all but their last 8 digits: [from, from + span).
struct Run {
  std::uint64_t origin = 0;  // P * 10^8
  std::uint64_t from = 0;
  std::uint64_t span = 0;  // none, at first
  std::size_t digits = 0;
  alignas(64) std::array<char, 64> prefix{};

  bool holds(std::uint64_t first, std::uint64_t count) const {
    return first >= from && span >= count && first - from <= span - count;
  }
};

Run run_of(std::uint64_t n) {
  Run run;
  const std::uint64_t p = n / run_block;
  run.origin = p * run_block;
  if (p == 0) {
    std::uint64_t low = 1;
    run.digits = 1;
    while (run.digits < 8 && n >= low * 10) {
      low *= 10;
      ++run.digits;
    }
    run.from = run.digits == 1 ? 0 : low;
    run.span = low * 10 - run.from;
  } else {
    run.from = run.origin;
    // The last run ends at 2^64, short of a whole block.
    run.span = run.origin > ~std::uint64_t{0} - run_block ? 0 - run.origin : run_block;
    char reversed[12];
    std::size_t count = 0;
    for (std::uint64_t v = p; v != 0; v /= 10) reversed[count++] = static_cast<char>('0' + v % 10);
    for (std::size_t k = 0; k < count; ++k) run.prefix[k] = reversed[count - 1 - k];
    run.digits = 8 + count;
  }
  run.prefix[tab_at] = '\t';
  return run;
}

// The last 8 digits of each of 8 numbers below 10^8, in ASCII, most significant first.
PRIMES_AVX512 inline __m512i digits_of(__m256i numbers) {
  const __m512i x = _mm512_cvtepu32_epi64(numbers);
  // x / 10^4 = x * ceil(2^40 / 10^4) >> 40 for x below 10^8.
  const __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(x, _mm512_set1_epi64(109'951'163)), 40);
  const __m512i low = _mm512_sub_epi64(x, _mm512_mul_epu32(high, _mm512_set1_epi64(10'000)));
  const __m512i fours = _mm512_or_si512(high, _mm512_slli_epi64(low, 32));
  // y / 100 = y * 5243 >> 19 for y below 43699, in 16-bit lanes whose upper neighbours are zero.
  const __m512i hundreds = _mm512_srli_epi16(_mm512_mulhi_epu16(fours, _mm512_set1_epi16(5243)), 3);
  const __m512i rest =
      _mm512_sub_epi16(fours, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(100)));
  const __m512i twos = _mm512_or_si512(hundreds, _mm512_slli_epi32(rest, 16));
  // z / 10 = z * 6554 >> 16 for z below 100.
  const __m512i tens = _mm512_mulhi_epu16(twos, _mm512_set1_epi16(6554));
  const __m512i ones = _mm512_sub_epi16(twos, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
  return _mm512_ternarylogic_epi64(tens, _mm512_slli_epi16(ones, 8), _mm512_set1_epi8('0'), 0xFE);
}

// Writes `groups` groups of 8 numbers of the run from `numbers` (the last 8 digits of each), each
// group's text whole, and returns where the last group's text ends.
template <std::size_t Stores>
PRIMES_AVX512 char* write_groups(const std::uint32_t* numbers, std::size_t groups, const Run& run,
                                 char* text) {
  const __m512i prefix = _mm512_load_si512(run.prefix.data());
  const auto& place = placing[run.digits];
  __m512i where[Stores];
  for (std::size_t j = 0; j < Stores; ++j) where[j] = _mm512_loadu_si512(place[j].data());
  const std::size_t stride = 8 * (run.digits + 1);
  for (std::size_t g = 0; g < groups; ++g) {
    const __m512i digits =
        digits_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers + 8 * g)));
    for (std::size_t j = 0; j < Stores; ++j) {
      _mm512_storeu_si512(text + 64 * j, _mm512_permutex2var_epi8(digits, where[j], prefix));
    }
    text += stride;
  }
  return text;
}

PRIMES_AVX512 char* write_groups(const std::uint32_t* numbers, std::size_t groups, const Run& run,
                                 char* text) {
  switch ((8 * (run.digits + 1) + 63) / 64) {
    case 1:
      return write_groups<1>(numbers, groups, run, text);
    case 2:
      return write_groups<2>(numbers, groups, run, text);
    default:
      return write_groups<3>(numbers, groups, run, text);
  }
}

// Writes the fewer than 8 numbers left staged.
PRIMES_AVX512 void flush(const std::uint32_t* numbers, std::size_t count, const Run& run,
                         TextBuffer& out) {
  if (count == 0) return;
  std::uint32_t group[8] = {};
  std::memcpy(group, numbers, count * sizeof(std::uint32_t));
  char* text = out.reserve(8 * (run.digits + 1) + store_slack);
  write_groups(group, 1, run, text);
  out.commit(text + count * (run.digits + 1));
}

}  // namespace

bool runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("popcnt");
}

PRIMES_AVX512 void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte,
                                 TextBuffer& out) {
  // A batch's numbers, with those left from the one before ahead of them, and room for the whole
  // stores of its last word.
  alignas(64) std::uint32_t staged[8 + 64 * batch_words + 32];
  std::size_t count = 0;
  Run run;
  const __m512i offsets = _mm512_loadu_si512(word_offsets.data());
  const std::size_t words = bits.size() / 8;
  for (std::size_t w = 0; w < words; w += batch_words) {
    const std::size_t batch = std::min(batch_words, words - w);
    const std::uint64_t first = 30 * (first_byte + 8 * w);
    if (!run.holds(first, 240 * batch)) {
      flush(staged, count, run, out);
      count = 0;
      run = run_of(first);
      if (!run.holds(first, 240 * batch)) {
        portable::format_primes(bits.subspan(8 * w, 8 * batch), first_byte + 8 * w, out);
        continue;
      }
    }
    __m512i r = _mm512_set1_epi32(static_cast<int>(first - run.origin));
    const std::uint8_t* word_bytes = bits.data() + 8 * w;
    for (std::size_t k = 0; k < batch; ++k, word_bytes += 8) {
      std::uint64_t word;
      std::memcpy(&word, word_bytes, 8);
      const __m512i set = _mm512_maskz_compress_epi8(word, offsets);
      std::uint32_t* to = staged + count;
      _mm512_storeu_si512(to,
                          _mm512_add_epi32(r, _mm512_cvtepu8_epi32(_mm512_castsi512_si128(set))));
      _mm512_storeu_si512(
          to + 16, _mm512_add_epi32(r, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(set, 1))));
      const auto bits_set = static_cast<std::size_t>(std::popcount(word));
      if (bits_set > 32) [[unlikely]] {
        _mm512_storeu_si512(
            to + 32, _mm512_add_epi32(r, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(set, 2))));
        _mm512_storeu_si512(
            to + 48, _mm512_add_epi32(r, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(set, 3))));
      }
      count += bits_set;
      r = _mm512_add_epi32(r, _mm512_set1_epi32(240));
    }
    const std::size_t groups = count / 8;
    char* text = out.reserve(groups * 8 * (run.digits + 1) + store_slack);
    out.commit(write_groups(staged, groups, run, text));
    const std::size_t left = count % 8;
    std::memmove(staged, staged + 8 * groups, left * sizeof(std::uint32_t));
    count = left;
  }
  flush(staged, count, run, out);
}

}  // namespace primes::avx512

#else

namespace primes::avx512 {

bool runs_here() {
  return false;
}

void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out) {
  portable::format_primes(bits, first_byte, out);
}

}  // namespace primes::avx512

#endif
