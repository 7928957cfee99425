// The AVX2 path: see the opening comment of format.cpp for why and how fast.
//
// AVX2 has neither the byte compress nor the byte permutation across a whole vector that the
// AVX-512 path is built on, so this one is built otherwise. As on the portable path, each number
// is split as Q * 10^4 + R: the digits of Q are written once per block of 10^4 integers, a
// prefix kept in vectors, and the 4 digits of R are made 16 numbers at once (a multiply-shift
// division by 100 in 16-bit lanes, then by 10 in 32-bit ones). For each block:
// - a bitmap byte becomes the R of its set bits by one 8-byte load from a table of 2 KiB for
//   each byte position in a word (16 KiB in all), widened to 16 bits and stored whole into a
//   staging array whose end moves on by the byte's count of bits;
// - 16 staged numbers at a time become digits, the even ones in the lower 128-bit lane and the
//   odd ones in the upper (each 8 loaded into both lanes, the lanes keeping the even and the odd
//   ones, one unpack joining the halves: no shuffle across the lanes, whose latency the writer
//   feels), so that one byte shuffle within the lanes and an OR of the prefix, tab and the '0' of
//   each digit make the text of two neighbours, for one 32-byte store (numbers of 10 to 15 digits);
//   shorter ones take a 16-byte store each, and from 16 digits on, the prefix is stored apart
//   first. Each store overwrites what the one before wrote past its text's end.
// A word across the end of a block has its bits split between the two, and the next block's
// prefix is the last one with one added to its last digit, nine times in ten; numbers below 10^4
// go the portable way.
//
// The deciding ratios, in the format benchmark's bytes a second near 10^10, each against the
// build before it: blocks of 10^4 with paired stores, 1.5x over making the last 8 digits of each
// number, 4 numbers to a vector with a store each, the AVX-512 path's way without its
// permutations and compress (6603c9f, Zen 5); the division by 100 in 16-bit lanes, 1.04x over
// widening to 32 bits first (1f12683, Zen 5); the next block's prefix by one added, 1.03x over
// writing it anew (30d55cd, Zen 5); the staging end kept in a register across the words of a
// block, each bitmap byte read once, 1.06x near 10^10 and 10^11 (fc30b1e, Zen 3; the register
// alone, with each byte read again after the store it may alias, 0.84x); the halves split with
// no shuffle across the lanes, 1.04x near 10^10 and 1.06x near 10^11 over a split by one
// permutation of the 64-bit quarters (Zen 3, against 115c3b6; the whole listing 1.00x, as the
// writer is an eighth of it). Each byte's count of bits from a table in place of popcnt measured
// slower (0.96x); that and the other figures are in doc/measurements.md.
//
// Rejected on the Zen 3, each against 01efc47, near 10^10 and 10^11: no change to the staging or
// the writer's stores measured faster. Fewer instructions a byte did not pay where they cost a
// store: each word's base added by the writer from a second array, one store a word in place of
// an add a byte, 0.93x and 0.89x (a22b38a). Nor did half the staging's stores, where the writer
// then widens and adds: two bytes' 8-bit offsets joined in one store, 0.88x.
// Nor did store addresses known sooner: each byte's place counted a word ahead, 0.96x (19cd370).
// One 4 KiB table of 16-bit residues in place of the eight of 8-bit offsets, 1.01x (c8905a2);
// a block's text written a group a word while the next block is staged, 1.01x and 1.00x
// (864845a), not worth two stagings. A 16-byte store a number from 10 digits on, 0.87x.
//
// What bounds it, timed on the Zen 3 at 115c3b6 with parts left out or made wrong on purpose, is
// not the stores' commits: every store left out still takes 0.82x the time; the staging's stores
// at fixed 16-byte places (no compaction) 0.86x; the writer's stores left out 0.96x, half as wide
// or aligned 0.98-0.99x; the writer reading numbers not just stored (no forwarding to fail)
// 0.99x. The rest is the work of each byte and group and how long its chains are: the writer
// waits on each group's latency, which is why the split above paid. Rejected there, in bytes a
// second: two bytes' R joined in a register for one 32-byte store, 0.97x; the digits by three
// divisions side by side, a shorter chain for one more instruction, 0.96-0.98x; each group's
// digits made a turn ahead of its text, on top of the split, 1.01-1.02x, not worth its code
// (2a2dd6e).
#include "text/format_paths.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "sieve/wheel.hpp"

#define PRIMES_AVX2 __attribute__((target("avx2,popcnt")))

namespace primes::avx2 {
namespace {

constexpr std::uint64_t block = 10'000;  // the last 4 digits are made for each number
constexpr std::size_t pair_from = 10;    // digits from which two neighbours take one store
constexpr std::size_t apart_from = 16;   // digits from which the prefix is stored apart
constexpr std::size_t store_slack = 64;

// A byte's first integer lies 30 * m + 10 * p - 240 on from its block's first, for m below
// 350 and p below 3: bytes start at multiples of 30 and blocks at multiples of 10^4, and a word
// across either end of the block (by less than 240) has its bits there masked off but is read
// whole. All the bytes of one block have the same p, so each block reads its rows in turn.
constexpr std::size_t rows = 350;
constexpr std::size_t byte_place(std::int64_t r) {
  const auto u = static_cast<std::size_t>(r + 240);
  return u % 30 / 10 * rows + u / 30;
}

// candidates[p * rows + m][k]: the 4 digits of R, in two bytes, of the integer of bit k of a
// byte at m, p: the first digit in the high half of the first byte, the second in its low half,
// the third and fourth alike in the second byte; 0 where R lies outside the block, as no bit
// there is ever taken.
alignas(64) constexpr auto candidates = [] {
  std::array<std::array<std::uint16_t, 8>, 3 * rows> table{};
  for (std::size_t i = 0; i < 3 * rows; ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t r = 30 * static_cast<std::int64_t>(i % rows) +
                             10 * static_cast<std::int64_t>(i / rows) - 240 + wheel::residues[k];
      const std::uint32_t v =
          r >= 0 && r < static_cast<std::int64_t>(block) ? static_cast<std::uint32_t>(r) : 0;
      table[i][k] = static_cast<std::uint16_t>(v / 1000 << 4 | v / 100 % 10 | v / 10 % 10 << 12 |
                                               v % 10 << 8);
    }
  }
  return table;
}();

// lanes[v]: the shuffle that takes the 16-bit lanes of the bits set in byte value v, lowest
// first.
alignas(64) constexpr auto lanes = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (std::size_t v = 0; v < 256; ++v) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      if (v >> k & 1) {
        table[v][2 * count] = static_cast<std::uint8_t>(2 * k);
        table[v][2 * count + 1] = static_cast<std::uint8_t>(2 * k + 1);
        ++count;
      }
    }
  }
  return table;
}();

// bits_before[n]: the bits of a word for its integers below n.
constexpr auto bits_before = [] {
  std::array<std::uint64_t, 241> table{};
  for (std::size_t n = 0; n <= 240; ++n) {
    for (std::size_t b = 0; b < 64; ++b) {
      if (wheel::word_offsets[b] < n) table[n] |= std::uint64_t{1} << b;
    }
  }
  return table;
}();

// For `lead` digits ahead of R's, the shuffles that place the 4 digits of numbers 2j and 2j + 1
// of four loaded into both lanes (bytes 8j to 8j + 3 of the lower lane, 8j + 4 to 8j + 7 of the
// upper one) where their text has them; 0x80 makes a zero, for the OR to fill.
// single[lead][j]: each number's 16 bytes of text in its lane. pair[lead][j]: the 32 bytes of
// the text of the two, one after the other.
constexpr std::size_t leads = apart_from - 4;

struct Shuffles {
  std::array<std::array<std::array<std::uint8_t, 32>, 2>, leads> single{}, pair{};
};

constexpr Shuffles shuffles = [] {
  Shuffles table;
  for (std::size_t lead = 0; lead < leads; ++lead) {
    const std::size_t stride = lead + 5;
    for (std::size_t j = 0; j < 2; ++j) {
      for (std::size_t p = 0; p < 32; ++p) {
        const std::size_t in_lane = p % 16;
        const std::size_t from = 8 * j + (p < 16 ? 0 : 4);
        const bool digit = in_lane >= lead && in_lane < lead + 4;
        table.single[lead][j][p] = digit ? static_cast<std::uint8_t>(from + in_lane - lead) : 0x80;
        // The pair's first number lies in the lower lane, its second from 16 on.
        const std::size_t at = p < 16 ? p : p - stride;
        const bool pair_digit = (p < 16 || p >= stride) && at >= lead && at < lead + 4;
        table.pair[lead][j][p] = pair_digit ? static_cast<std::uint8_t>(from + at - lead) : 0x80;
      }
    }
  }
  return table;
}();

// One block of 10^4 integers: its first, and how its numbers' text is made.
struct Block {
  std::uint64_t start = 0;
  std::size_t digits = 0;
  std::size_t stride = 0;     // bytes of text per number
  std::size_t lead = 0;       // where R's digits go in what the shuffles make
  std::size_t digits_at = 0;  // where what they make is stored, after a prefix stored apart
  __m256i shuffle[2];
  __m256i fill;    // the prefix, the tab and '0' for each digit, as the shuffles place them
  __m256i prefix;  // from apart_from digits on, the prefix alone
  // The prefix's last digit, and what adds one to it in fill and in prefix.
  std::uint64_t last_digit = 0;
  __m256i step, prefix_step;

  PRIMES_AVX2 explicit Block(std::uint64_t first) : start(first / block * block) {
    char reversed[20];
    std::size_t count = 0;
    for (std::uint64_t v = start / block; v != 0; v /= 10)
      reversed[count++] = static_cast<char>('0' + v % 10);
    last_digit = start / block % 10;
    digits = count + 4;
    stride = digits + 1;
    const bool apart = digits >= apart_from;
    lead = apart ? 0 : digits - 4;
    digits_at = apart ? digits - 4 : 0;
    alignas(32) std::array<char, 32> text{};
    for (std::size_t k = 0; k < count; ++k) text[k] = reversed[count - 1 - k];
    prefix = _mm256_load_si256(reinterpret_cast<const __m256i*>(text.data()));
    const bool pair = digits >= pair_from && digits < apart_from;
    // A number's text, then, for a pair, the next one's after it.
    if (apart) text.fill(0);
    for (std::size_t n = 0; n < (pair ? 2 : 1); ++n) {
      char* at = text.data() + n * stride;
      if (n == 1) std::copy_n(text.data(), lead, at);
      std::fill_n(at + lead, 4, '0');
      at[lead + 4] = '\t';
    }
    if (!pair) std::copy_n(text.data(), 16, text.data() + 16);
    fill = _mm256_load_si256(reinterpret_cast<const __m256i*>(text.data()));
    alignas(32) std::array<char, 32> ones{}, prefix_ones{};
    if (apart) {
      prefix_ones[count - 1] = 1;
    } else {
      ones[lead - 1] = ones[(pair ? stride : 16) + lead - 1] = 1;
    }
    step = _mm256_load_si256(reinterpret_cast<const __m256i*>(ones.data()));
    prefix_step = _mm256_load_si256(reinterpret_cast<const __m256i*>(prefix_ones.data()));
    const auto& table = pair ? shuffles.pair : shuffles.single;
    for (std::size_t j = 0; j < 2; ++j)
      shuffle[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table[lead][j].data()));
  }

  // The block after this one: nine times in ten, only the prefix's last digit goes up.
  PRIMES_AVX2 void next() {
    if (last_digit == 9) {
      *this = Block(start + block);
      return;
    }
    start += block;
    ++last_digit;
    fill = _mm256_add_epi8(fill, step);
    prefix = _mm256_add_epi8(prefix, prefix_step);
  }
};

PRIMES_AVX2 inline void store(char* at, __m128i text) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), text);
}

enum class Way { single, pair, apart };

// Writes the text of the `count` numbers staged, a whole group of 8 at a time, and returns where
// it ends.
template <Way way>
PRIMES_AVX2 char* write(const std::uint16_t* numbers, std::size_t count, const Block& at,
                        char* text) {
  const std::size_t stride = at.stride;
  const __m256i fill = at.fill;
  const __m256i prefix = at.prefix;
  const __m256i shuffle[2] = {at.shuffle[0], at.shuffle[1]};
  const std::size_t digits_at = at.digits_at;
  const __m256i low_halves = _mm256_set1_epi8(0x0f);
  char* const end = text + count * stride;
  for (std::size_t g = 0; g < count; g += 8, numbers += 8) {
    // Eight numbers in both lanes, their digits spread to a byte each: four to a vector.
    const __m256i eight =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(numbers)));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(eight, 4), low_halves);
    const __m256i low = _mm256_and_si256(eight, low_halves);
    const __m256i fours[2] = {_mm256_unpacklo_epi8(high, low), _mm256_unpackhi_epi8(high, low)};
    for (const __m256i four : fours) {
      for (std::size_t j = 0; j < 2; ++j, text += 2 * stride) {
        const __m256i two = _mm256_or_si256(_mm256_shuffle_epi8(four, shuffle[j]), fill);
        if constexpr (way == Way::pair) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), two);
        } else {
          if constexpr (way == Way::apart) store(text, _mm256_castsi256_si128(prefix));
          store(text + digits_at, _mm256_castsi256_si128(two));
          if constexpr (way == Way::apart) store(text + stride, _mm256_castsi256_si128(prefix));
          store(text + stride + digits_at, _mm256_extracti128_si256(two, 1));
        }
      }
    }
  }
  return end;
}

// Numbers of one block waiting to be written: the 4 digits of the R of each, in two bytes.
struct Staged {
  std::size_t count = 0;
  // A block's numbers (at most 8 for each 30 integers, in at most 44 words) and room for the
  // whole store of the last byte and a whole last group.
  alignas(64) std::uint16_t numbers[64 * 44 + 8 + 8];

  // Stages the bits of the `run` words from `word`, whose first integer is `r` on from the
  // block's first (less, for a word that starts before the block). The staging's end stays in a
  // register across the words, and each byte is read once: a byte read again after the store
  // would have to be loaded again, as a char may alias it.
  PRIMES_AVX2 void add(const std::uint8_t* word, std::size_t run, std::int64_t r) {
    std::uint16_t* to = numbers + count;
    std::size_t place = byte_place(r);
    for (const std::uint8_t* const end = word + 8 * run; word != end; word += 8, place += 8) {
      for (std::size_t b = 0; b < 8; ++b) {
        const std::uint8_t v = word[b];
        const __m128i all =
            _mm_load_si128(reinterpret_cast<const __m128i*>(candidates[place + b].data()));
        const __m128i which = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[v].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(all, which));
        to += _mm_popcnt_u32(v);
      }
    }
    count = static_cast<std::size_t>(to - numbers);
  }

  // Writes what is staged, and empties it.
  PRIMES_AVX2 void write(const Block& at, TextBuffer& out) {
    if (count == 0) return;
    std::fill_n(numbers + count, 8, std::uint16_t{0});
    char* text = out.reserve((count + 8) * at.stride + store_slack);
    if (at.digits >= apart_from) {
      text = avx2::write<Way::apart>(numbers, count, at, text);
    } else if (at.digits >= pair_from) {
      text = avx2::write<Way::pair>(numbers, count, at, text);
    } else {
      text = avx2::write<Way::single>(numbers, count, at, text);
    }
    out.commit(text);
    count = 0;
  }
};

}  // namespace

bool runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

PRIMES_AVX2 void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte,
                               TextBuffer& out) {
  const std::size_t words = bits.size() / 8;
  std::size_t w = 0;
  // Numbers below 10^4 have no prefix and fewer digits: the portable path writes them.
  while (w < words && 30 * (first_byte + 8 * w) < block) ++w;
  if (w != 0) portable::format_primes(bits.first(8 * w), first_byte, out);
  if (w == words) return;
  Staged staged;
  Block at(30 * (first_byte + 8 * w));
  for (; w < words; ++w) {
    const std::uint8_t* word = bits.data() + 8 * w;
    std::uint64_t r = 30 * (first_byte + 8 * w) - at.start;
    if (r + 240 <= block) [[likely]] {
      // The words wholly in the block, in one go.
      const auto run =
          static_cast<std::size_t>(std::min<std::uint64_t>((block - r) / 240, words - w));
      staged.add(word, run, static_cast<std::int64_t>(r));
      w += run - 1;
      continue;
    }
    if (r >= block) {
      // Past the block, after an empty stretch.
      staged.write(at, out);
      at = Block(30 * (first_byte + 8 * w));
      r = 30 * (first_byte + 8 * w) - at.start;
      if (r + 240 <= block) {
        staged.add(word, 1, static_cast<std::int64_t>(r));
        continue;
      }
    }
    // The word reaches into the next block.
    std::uint64_t value;
    std::memcpy(&value, word, 8);
    const std::uint64_t below = bits_before[block - r];  // those of this block's integers
    if ((value & below) != 0) {
      std::uint8_t part[8];
      const std::uint64_t mine = value & below;
      std::memcpy(part, &mine, 8);
      staged.add(part, 1, static_cast<std::int64_t>(r));
    }
    staged.write(at, out);
    at.next();
    const std::uint64_t above = value & ~below;
    if (above != 0) {
      std::uint8_t part[8];
      std::memcpy(part, &above, 8);
      // The word's first integer lies before the block: its R wraps, and its bits' do not.
      staged.add(part, 1,
                 static_cast<std::int64_t>(30 * (first_byte + 8 * w)) -
                     static_cast<std::int64_t>(at.start));
    }
  }
  staged.write(at, out);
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
