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
// it. Batches that cross a multiple of 10^8 or a power of ten, one in 13,000 of 32 words above
// 10^8 but most of them below 10^4, go the portable way.
#include "text/format_paths.hpp"

#if defined(__x86_64__)

#include <algorithm>
#include <array>
#include <cstring>

#include "machine/avx512_intrinsics.hpp"
#include "sieve/wheel.hpp"

#define PRIMES_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi,avx512vbmi2,popcnt")))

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

// A vector the compiler must take as it is: a multiplication by it stays one instruction, where
// GCC would make two to four shifts and adds of a known constant.
PRIMES_AVX512 inline __m512i opaque(__m512i v) {
  asm("" : "+v"(v));
  return v;
}

// The multipliers that make 8 digits of a number below 10^8: x / d = x * m >> s, and the
// remainder moved up beside the quotient as (x << b) - q * ((d << b) - 1).
struct Digits {
  __m512i by_10000, up_10000, by_100, up_100, by_10, up_10, zeros;

  PRIMES_AVX512 Digits()
      : by_10000(opaque(_mm512_set1_epi64(109'951'163))),  // s = 40, for x below 10^8
        up_10000(opaque(_mm512_set1_epi64((std::int64_t{10'000} << 32) - 1))),
        by_100(opaque(_mm512_set1_epi16(5243))),  // s = 19, for x below 43699
        up_100(opaque(_mm512_set1_epi32((100 << 16) - 1))),
        by_10(opaque(_mm512_set1_epi16(6554))),  // s = 16, for x below 16389
        up_10(opaque(_mm512_set1_epi16((10 << 8) - 1))),
        zeros(_mm512_set1_epi8('0')) {}

  // The last 8 digits of each of 8 numbers below 10^8, in ASCII, most significant first.
  PRIMES_AVX512 __m512i of(__m512i x) const {
    const __m512i q4 = _mm512_srli_epi64(_mm512_mul_epu32(x, by_10000), 40);
    const __m512i fours =
        _mm512_sub_epi64(_mm512_slli_epi64(x, 32), _mm512_mullo_epi64(q4, up_10000));
    // In 16-bit lanes whose upper neighbours are zero.
    const __m512i q2 = _mm512_srli_epi16(_mm512_mulhi_epu16(fours, by_100), 3);
    const __m512i twos =
        _mm512_sub_epi32(_mm512_slli_epi32(fours, 16), _mm512_mullo_epi32(q2, up_100));
    const __m512i q1 = _mm512_mulhi_epu16(twos, by_10);
    const __m512i ones =
        _mm512_sub_epi16(_mm512_slli_epi16(twos, 8), _mm512_mullo_epi16(q1, up_10));
    return _mm512_add_epi8(ones, zeros);
  }
};

// Numbers waiting to be written, each as its R less `base`.
struct Staged {
  std::uint64_t base = 0;
  std::size_t count = 0;
  // A batch's numbers, with those left from the one before ahead of them, and room for the whole
  // stores of its last word.
  alignas(64) std::uint16_t numbers[8 + 64 * batch_words + 32];
};

// Writes `groups` groups of 8 staged numbers, each group's text whole, and returns where the last
// group's text ends.
template <std::size_t Stores>
PRIMES_AVX512 char* write_groups(const Staged& staged, std::size_t groups, const Run& run,
                                 char* text) {
  const __m512i prefix = _mm512_load_si512(run.prefix.data());
  const auto& place = placing[run.digits];
  __m512i where[Stores];
  for (std::size_t j = 0; j < Stores; ++j) where[j] = _mm512_loadu_si512(place[j].data());
  const __m512i base = _mm512_set1_epi64(static_cast<std::int64_t>(staged.base));
  const std::size_t stride = 8 * (run.digits + 1);
  const Digits make;
  for (std::size_t g = 0; g < groups; ++g) {
    const __m128i numbers =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(staged.numbers + 8 * g));
    const __m512i digits = make.of(_mm512_add_epi64(base, _mm512_cvtepu16_epi64(numbers)));
    for (std::size_t j = 0; j < Stores; ++j) {
      _mm512_storeu_si512(text + 64 * j, _mm512_permutex2var_epi8(digits, where[j], prefix));
    }
    text += stride;
  }
  return text;
}

PRIMES_AVX512 char* write_groups(const Staged& staged, std::size_t groups, const Run& run,
                                 char* text) {
  switch ((8 * (run.digits + 1) + 63) / 64) {
    case 1:
      return write_groups<1>(staged, groups, run, text);
    case 2:
      return write_groups<2>(staged, groups, run, text);
    default:
      return write_groups<3>(staged, groups, run, text);
  }
}

// Writes the whole groups staged, and keeps the fewer than 8 left, counted from the first of them.
PRIMES_AVX512 void write_whole_groups(Staged& staged, const Run& run, TextBuffer& out) {
  const std::size_t groups = staged.count / 8;
  char* text = out.reserve(groups * 8 * (run.digits + 1) + store_slack);
  out.commit(write_groups(staged, groups, run, text));
  const std::size_t left = staged.count % 8;
  std::uint16_t* numbers = staged.numbers;
  std::memmove(numbers, numbers + 8 * groups, left * sizeof(std::uint16_t));
  if (left != 0) {
    const std::uint16_t first = numbers[0];
    for (std::size_t k = 0; k < left; ++k)
      numbers[k] = static_cast<std::uint16_t>(numbers[k] - first);
    staged.base += first;
  }
  staged.count = left;
}

// Writes the fewer than 8 numbers left staged.
PRIMES_AVX512 void flush(Staged& staged, const Run& run, TextBuffer& out) {
  if (staged.count == 0) return;
  std::fill(staged.numbers + staged.count, staged.numbers + 8, std::uint16_t{0});
  char* text = out.reserve(8 * (run.digits + 1) + store_slack);
  write_groups(staged, 1, run, text);
  out.commit(text + staged.count * (run.digits + 1));
  staged.count = 0;
}

}  // namespace

bool runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}

PRIMES_AVX512 void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte,
                                 TextBuffer& out) {
  Staged staged;
  Run run;
  const __m512i offsets = _mm512_loadu_si512(word_offsets.data());
  const std::size_t words = bits.size() / 8;
  for (std::size_t w = 0; w < words; w += batch_words) {
    const std::size_t batch = std::min(batch_words, words - w);
    const std::uint64_t first = 30 * (first_byte + 8 * w);
    if (!run.holds(first, 240 * batch)) {
      flush(staged, run, out);
      run = run_of(first);
      if (!run.holds(first, 240 * batch)) {
        portable::format_primes(bits.subspan(8 * w, 8 * batch), first_byte + 8 * w, out);
        continue;
      }
    }
    // The numbers staged stay within 16 bits of their base: after a long empty stretch, those
    // left are written first.
    if (first - run.origin - staged.base + 240 * batch > 0xFFFF) flush(staged, run, out);
    if (staged.count == 0) staged.base = first - run.origin;
    __m512i r = _mm512_set1_epi16(static_cast<short>(first - run.origin - staged.base));
    const std::uint8_t* word_bytes = bits.data() + 8 * w;
    for (std::size_t k = 0; k < batch; ++k, word_bytes += 8) {
      std::uint64_t word;
      std::memcpy(&word, word_bytes, 8);
      const __m512i set = _mm512_maskz_compress_epi8(word, offsets);
      std::uint16_t* to = staged.numbers + staged.count;
      _mm512_storeu_si512(to,
                          _mm512_add_epi16(r, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(set))));
      const auto bits_set = static_cast<std::size_t>(_mm_popcnt_u64(word));
      if (bits_set > 32) [[unlikely]] {
        _mm512_storeu_si512(
            to + 32, _mm512_add_epi16(r, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(set, 1))));
      }
      staged.count += bits_set;
      r = _mm512_add_epi16(r, _mm512_set1_epi16(240));
    }
    write_whole_groups(staged, run, out);
  }
  flush(staged, run, out);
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
