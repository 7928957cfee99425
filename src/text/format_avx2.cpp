// The AVX2 path: see the opening comment of format.cpp for why and how fast.
//
// As on the AVX-512 path, each number is split as P * 10^8 + R, a run of numbers sharing P and
// their count of digits (format_run.hpp) has its P written once, and the last 8 digits of 8
// numbers at a time are made in vectors: the same multiply-shift divisions by 10^4, 100 and 10,
// here 4 numbers to a 256-bit vector. AVX2 has neither a byte compress nor a byte permutation
// across 128-bit lanes, so the two steps around that differ:
// - a bitmap byte becomes the offsets of its set bits by one 16-byte load from a table of 256
//   entries (4 KiB, which stays in L1), stored whole into a staging array whose end moves on by
//   the byte's count of bits;
// - each number's text is one 16-byte store: a byte shuffle within a lane moves its 8 digits to
//   after the prefix, and an OR puts in the prefix and the tab. Each store overwrites what the one
//   before wrote past its number's end. Numbers of 16 digits and more take two stores, the prefix
//   and then the digits and tab.
// Batches that cross a run's end go the portable way, as on the AVX-512 path.
#include "text/format_paths.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "sieve/wheel.hpp"
#include "text/format_run.hpp"

#define PRIMES_AVX2 __attribute__((target("avx2,popcnt")))

namespace primes::avx2 {
namespace {

using vector_run::longest;
using vector_run::Run;

constexpr std::size_t batch_words = 128;  // 128 words of 240 integers stay within 16 bits
constexpr std::size_t one_store = 15;     // the most digits one 16-byte store takes with the tab
constexpr std::size_t store_slack = 64;

// offsets[b]: the integers of the set bits of byte value b, counted from the byte's first.
alignas(16) constexpr auto offsets = [] {
  std::array<std::array<std::uint16_t, 8>, 256> table{};
  for (std::size_t b = 0; b < 256; ++b) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      if (b >> k & 1) table[b][count++] = static_cast<std::uint16_t>(wheel::residues[k]);
    }
  }
  return table;
}();

// placing[d][h]: for a number of d digits (at most one_store), where each of the 16 bytes of its
// text takes a byte of the 8 digits of the h-th number of a lane from (0x80: none, a zero).
// Numbers of more digits take those of 8, after their prefix.
constexpr auto placing = [] {
  std::array<std::array<std::array<std::uint8_t, 16>, 2>, one_store + 1> table{};
  for (std::size_t d = 1; d <= one_store; ++d) {
    const std::size_t lead = d > 8 ? d - 8 : 0;  // digits of the prefix
    const std::size_t skip = d < 8 ? 8 - d : 0;  // leading zeros of the last 8 digits
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t r = 0; r < 16; ++r) {
        table[d][h][r] = r >= lead && r < d ? static_cast<std::uint8_t>(8 * h + skip + r - lead)
                                            : std::uint8_t{0x80};
      }
    }
  }
  return table;
}();

// A vector the compiler must take as it is: a multiplication by it stays one instruction, where
// GCC would make shifts and adds of a known constant.
PRIMES_AVX2 inline __m256i opaque(__m256i v) {
  asm("" : "+x"(v));
  return v;
}

// The multipliers that make 8 digits of a number below 10^8, as on the AVX-512 path.
struct Digits {
  __m256i by_10000, times_10000, by_100, up_100, by_10, up_10, zeros;

  PRIMES_AVX2 Digits()
      : by_10000(opaque(_mm256_set1_epi64x(109'951'163))),  // s = 40, for x below 10^8
        times_10000(opaque(_mm256_set1_epi64x(10'000))),
        by_100(opaque(_mm256_set1_epi16(5243))),  // s = 19, for x below 43699
        up_100(opaque(_mm256_set1_epi32((100 << 16) - 1))),
        by_10(opaque(_mm256_set1_epi16(6554))),  // s = 16, for x below 16389
        up_10(opaque(_mm256_set1_epi16((10 << 8) - 1))),
        zeros(_mm256_set1_epi8('0')) {}

  // The last 8 digits of each of 4 numbers below 10^8, in ASCII, most significant first.
  PRIMES_AVX2 __m256i of(__m256i x) const {
    const __m256i q4 = _mm256_srli_epi64(_mm256_mul_epu32(x, by_10000), 40);
    // The upper 4 digits in the lower half of each 64 bits, the lower 4 in the upper half.
    const __m256i fours = _mm256_add_epi64(
        _mm256_slli_epi64(_mm256_sub_epi64(x, _mm256_mul_epu32(q4, times_10000)), 32), q4);
    // In 16-bit lanes whose upper neighbours are zero.
    const __m256i q2 = _mm256_srli_epi16(_mm256_mulhi_epu16(fours, by_100), 3);
    const __m256i twos =
        _mm256_sub_epi32(_mm256_slli_epi32(fours, 16), _mm256_mullo_epi32(q2, up_100));
    const __m256i q1 = _mm256_mulhi_epu16(twos, by_10);
    const __m256i ones =
        _mm256_sub_epi16(_mm256_slli_epi16(twos, 8), _mm256_mullo_epi16(q1, up_10));
    return _mm256_add_epi8(ones, zeros);
  }
};

// Numbers waiting to be written, each as its R less `base`.
struct Staged {
  std::uint64_t base = 0;
  std::size_t count = 0;
  // A batch's numbers, with those left from the one before ahead of them, and room for the whole
  // store of its last byte.
  alignas(64) std::uint16_t numbers[8 + 64 * batch_words + 8];
};

// How a run's numbers are placed: the shuffles of the two numbers of a lane, what is ORed in
// after them, and, for numbers past one store, the prefix stored first.
struct Placing {
  __m256i first, second, fill, prefix;
  std::size_t lead;    // where the shuffled digits go: after the prefix when it is stored apart
  std::size_t stride;  // bytes of text per number

  PRIMES_AVX2 explicit Placing(const Run& run) : stride(run.digits + 1) {
    const bool apart = run.digits > one_store;
    lead = apart ? run.digits - 8 : 0;
    const auto& place = placing[apart ? 8 : run.digits];
    first = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(place[0].data())));
    second = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(place[1].data())));
    alignas(16) std::array<char, 16> or_in{};
    const std::size_t digits_in_or = apart ? 0 : run.digits - std::min<std::size_t>(run.digits, 8);
    std::copy_n(run.prefix.data(), digits_in_or, or_in.data());
    or_in[apart ? 8 : run.digits] = '\t';
    fill =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(or_in.data())));
    prefix =
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(run.prefix.data())));
  }
};

PRIMES_AVX2 inline __m128i load(const std::array<std::uint16_t, 8>& numbers) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(numbers.data()));
}

PRIMES_AVX2 inline void store(char* at, __m128i text) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), text);
}

// Writes the text of 4 numbers, whose 8 digits each `digits` holds.
template <bool Apart>
PRIMES_AVX2 inline void write_four(__m256i digits, const Placing& place, char* text) {
  const __m256i even = _mm256_or_si256(_mm256_shuffle_epi8(digits, place.first), place.fill);
  const __m256i odd = _mm256_or_si256(_mm256_shuffle_epi8(digits, place.second), place.fill);
  const __m128i prefix = _mm256_castsi256_si128(place.prefix);
  const std::size_t stride = place.stride;
  // Each store overwrites what the one before wrote past its number's end, so they go in order.
  if constexpr (Apart) store(text, prefix);
  store(text + place.lead, _mm256_castsi256_si128(even));
  if constexpr (Apart) store(text + stride, prefix);
  store(text + stride + place.lead, _mm256_castsi256_si128(odd));
  if constexpr (Apart) store(text + 2 * stride, prefix);
  store(text + 2 * stride + place.lead, _mm256_extracti128_si256(even, 1));
  if constexpr (Apart) store(text + 3 * stride, prefix);
  store(text + 3 * stride + place.lead, _mm256_extracti128_si256(odd, 1));
}

// Writes `groups` groups of 8 staged numbers, each group's text whole, and returns where the last
// group's text ends.
template <bool Apart>
PRIMES_AVX2 char* write_groups(const Staged& staged, std::size_t groups, const Placing& place,
                               char* text) {
  const __m256i base = _mm256_set1_epi64x(static_cast<std::int64_t>(staged.base));
  const Digits make;
  for (std::size_t g = 0; g < groups; ++g) {
    const __m128i numbers =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(staged.numbers + 8 * g));
    const __m256i low = _mm256_add_epi64(base, _mm256_cvtepu16_epi64(numbers));
    const __m256i high =
        _mm256_add_epi64(base, _mm256_cvtepu16_epi64(_mm_unpackhi_epi64(numbers, numbers)));
    const __m256i low_digits = make.of(low);
    const __m256i high_digits = make.of(high);
    write_four<Apart>(low_digits, place, text);
    write_four<Apart>(high_digits, place, text + 4 * place.stride);
    text += 8 * place.stride;
  }
  return text;
}

PRIMES_AVX2 char* write_groups(const Staged& staged, std::size_t groups, const Run& run,
                               char* text) {
  const Placing place(run);
  return run.digits > one_store ? write_groups<true>(staged, groups, place, text)
                                : write_groups<false>(staged, groups, place, text);
}

// Writes the whole groups staged, and keeps the fewer than 8 left, counted from the first of them.
PRIMES_AVX2 void write_whole_groups(Staged& staged, const Run& run, TextBuffer& out) {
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
PRIMES_AVX2 void flush(Staged& staged, const Run& run, TextBuffer& out) {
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
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

PRIMES_AVX2 void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte,
                               TextBuffer& out) {
  Staged staged;
  Run run;
  const std::size_t words = bits.size() / 8;
  for (std::size_t w = 0; w < words; w += batch_words) {
    const std::size_t batch = std::min(batch_words, words - w);
    const std::uint64_t first = 30 * (first_byte + 8 * w);
    if (!run.holds(first, 240 * batch)) {
      flush(staged, run, out);
      run = vector_run::run_of(first);
      if (!run.holds(first, 240 * batch)) {
        portable::format_primes(bits.subspan(8 * w, 8 * batch), first_byte + 8 * w, out);
        continue;
      }
    }
    // The numbers staged stay within 16 bits of their base: after a long empty stretch, those
    // left are written first.
    if (first - run.origin - staged.base + 240 * batch > 0xFFFF) flush(staged, run, out);
    if (staged.count == 0) staged.base = first - run.origin;
    __m128i r = _mm_set1_epi16(static_cast<short>(first - run.origin - staged.base));
    const __m128i word_step = _mm_set1_epi16(240);
    __m128i shifts[8];
    for (std::size_t b = 0; b < 8; ++b) shifts[b] = _mm_set1_epi16(static_cast<short>(30 * b));
    const std::uint8_t* word_bytes = bits.data() + 8 * w;
    std::uint16_t* to = staged.numbers + staged.count;
    for (std::size_t k = 0; k < batch; ++k, word_bytes += 8) {
      std::uint64_t word;
      std::memcpy(&word, word_bytes, 8);
      if (word != 0) {
        // The word's halves go in two chains, the upper one starting after the lower one's
        // bits; its stores come after the lower one's, which write past their end.
        std::uint16_t* upper = to + _mm_popcnt_u32(static_cast<std::uint32_t>(word));
        for (std::size_t b = 0; b < 4; ++b) {
          const std::uint8_t byte = word_bytes[b];
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                           _mm_add_epi16(_mm_add_epi16(r, shifts[b]), load(offsets[byte])));
          to += _mm_popcnt_u32(byte);
        }
        for (std::size_t b = 4; b < 8; ++b) {
          const std::uint8_t byte = word_bytes[b];
          _mm_storeu_si128(reinterpret_cast<__m128i*>(upper),
                           _mm_add_epi16(_mm_add_epi16(r, shifts[b]), load(offsets[byte])));
          upper += _mm_popcnt_u32(byte);
        }
        to = upper;
      }
      r = _mm_add_epi16(r, word_step);
    }
    staged.count = static_cast<std::size_t>(to - staged.numbers);
    write_whole_groups(staged, run, out);
  }
  flush(staged, run, out);
}

}  // namespace primes::avx2

#else

namespace primes::avx2 {

bool runs_here() {
  return false;
}

void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out) {
  portable::format_primes(bits, first_byte, out);
}

}  // namespace primes::avx2

#endif
