// Turning primes into text, by one of three paths that write the same bytes: `format_primes` takes
// the one the build forces (PRIMES_FORMAT_PATH, for benchmarks and tests) where the processor runs
// it, else the fastest it runs: AVX-512, then AVX2, then this portable one.
//
// All three rest on one fact: consecutive primes are close (no gap below 2^64 reaches 1600), so
// they share all but their last few digits. Each number is split as Q * 10^k + R; Q's digits are
// made once per block of 10^k integers, as a prefix, and only R's for each prime.
//
// The portable path takes k = 4 and works a block at a time in two passes. First the set bits of
// each bitmap byte become half their R (R is odd, as a block starts at an even number): each word
// is read once, and each of its bytes, taken from the register, picks four 16-bit lanes of one
// 64-bit word from a table for its place in the word (8 of 256 entries, counted from the word's
// first integer), half the word's first R added to all four by one add, stored whole, the
// staging's end moved on by the byte's count of bits; only a byte with more than four bits set (1
// in 100 or fewer from 10^9 on) takes a second word, by a branch so rare it is nearly always
// foreseen. Then one loop over what is staged writes each prime's text from a table of the 5000
// odd R, 4 digits each (20 KiB), made at compile time, with no division: below 10^11 the
// prefix's 8-byte store also writes the tab of the number before it and the digits take a 4-byte
// store; from 10^11 to 10^12 the prefix takes an 8-byte store and the digits and the tab another.
// The word that crosses a block's end is staged twice, its bits masked to each block's, the second
// time half its first R below zero; each block's prefix is the last one counted up by one in its
// digits. Numbers below 10^4 and from 10^12 on go one by one.
//
// The four lanes in a 64-bit word, with the plain registers every processor has, in place of eight
// lanes of 16 bits added one by one (which GCC makes an SSE2 add on x86-64, with the byte's first R
// spread across the lanes anew for each byte): 1.02-1.07x near 10^10 and 10^11 (AMD EPYC Zen 3,
// against 4679562, over placements of the code). The bytes from the word in a register, a table
// for each place and the tab in the prefix's store: 1.04-1.08x the bytes a second near 10^10 and
// 1.04-1.06x near 10^11 (Zen 3, against 01efc47, two placements of the code). The margin rests on
// how GCC schedules the loop: the same code with both tables in one object measured 1.00x. Left
// out, each against 01efc47 on the Zen 3: the bytes read from memory, which after each store into
// the staging must be read again (a char may alias it), 0.88x; three stores for two numbers, each
// word of text made whole of prefix, digits and tab, 0.83-0.91x; the two halves of a block staged
// in one loop, 0.91-0.93x; each byte's count of bits by adding within the word, 0.89-0.95x.
//
// The table of odd R alone, half the 40 KiB of all 10^4, so that with the 16 KiB of staging
// entries it nearly fits a 32 KiB L1d (a digit table held in L1 was worth 1.03x): 1.02x the bytes
// a second near 10^10 and 10^11 as GCC places the code by default, 1.07-1.13x built with
// -falign-functions=64, a placement that costs the old table 8-10% and this one nothing (Zen 3,
// against 115c3b6). Left out, against 115c3b6 on the Zen 3: the text written straight from each
// byte's lanes, the text pointer the only address that waits for its count (two or three lanes
// written whatever the count, a branch for more), 0.49-0.54x; up to 64 words staged in one go,
// the word that crosses a block's end with them, its numbers past the end given to the next
// block's prefix, 0.99x; the writer taking four staged numbers in one 8-byte load, 0.95x.
//
// Rejected: walking each word's bits (count trailing zeros, clear the lowest) with the text written
// as it goes mispredicts the walk's end once a word, some ten primes near 10^10; the two passes
// write 1.36x its bytes a second there (formatting benchmark, 8 KiB pieces, Zen 3, 22223eb). One
// walk across all of a block's words, taking the next word without a branch as one runs out, did
// worse (0.82x): GCC makes a branch of the select. The 4 digits from 8-byte entries (80 KiB)
// rather than 4-byte ones (40 KiB): 0.95x near 10^10 on a Zen 5 with a 48 KiB L1d (69d9c83). Nor
// does a table of 100 pairs of digits, which a 32 KiB L1d holds, pay for the division by 100 it
// needs: 0.69x near 10^10 on the Zen 3 (b7f1bb4).
//
// The crossing word split between its blocks, in place of going one by one (a mispredicted branch
// at the block's end and one at the word's), with the writer's loop unrolled twice: 1.036x the
// bytes a second near 10^10 and 1.034x near 10^11 under both placements of the code (the default
// and -falign-functions=64; Zen 3, against 9b8811b), where each alone makes 1.02x as GCC places
// the code and 0.97-1.00x with the other placement. Left out, against 9b8811b: two streams of text
// side by side, the first and second half of a block's staged numbers in one loop, 0.74x; a word's
// bytes taken from four 16-bit loads, 0.96x.
//
// The AVX-512 path (format_avx512.cpp) takes k = 8 and makes the digits of 8 primes at once,
// placing prefix, digits and tabs with byte permutations; the AVX2 path (format_avx2.cpp) takes
// k = 4 and makes the digits of 16 at once, the text of two neighbours in one 32-byte store. Their
// deciding ratios, in that benchmark near 10^10 on a Zen 5, against the portable path before its
// staging: AVX-512 3.5x its bytes a second (at 2b42847), AVX2 2.5x (at 1f12683).
#include "text/format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "sieve/wheel.hpp"
#include "text/format_paths.hpp"

namespace primes {
namespace {

constexpr std::uint64_t block = 10'000;

// Every number the table is asked for is odd, and so is its R, as a block starts at an even
// number: low_digits[h] holds the four digits of R = 2h + 1, with leading zeros, as they lie in
// memory, and the staging makes each h in place of R at no cost (its R and offsets are odd).
constexpr auto low_digits = [] {
  std::array<std::uint32_t, block / 2> table{};
  for (std::uint32_t h = 0; h < block / 2; ++h) {
    const std::uint32_t r = 2 * h + 1;
    const std::uint32_t digits[4] = {r / 1000, r / 100 % 10, r / 10 % 10, r % 10};
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t c = '0' + digits[k];
      table[h] |= std::endian::native == std::endian::little ? c << (8 * k) : c << (8 * (3 - k));
    }
  }
  return table;
}();

// The four digits of R = 2h + 1 and a tab, as one 8-byte store puts them.
inline void store_low(char* out, std::uint32_t h) {
  constexpr std::uint64_t tab = std::endian::native == std::endian::little
                                    ? std::uint64_t{'\t'} << 32
                                    : std::uint64_t{'\t'} << 24;
  const std::uint64_t four = low_digits[h];
  const std::uint64_t text = (std::endian::native == std::endian::little ? four : four << 32) | tab;
  std::memcpy(out, &text, 8);
}

// The most text one call can add per 64-bit word: 64 numbers of 20 digits and a tab, plus the
// slack that the 16- and 8-byte stores may write past the end.
constexpr std::size_t word_text = 64 * 21 + 32;

char* write_plain(std::uint64_t n, char* out) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) *out++ = digits[--count];
  *out++ = '\t';
  return out;
}

// The digits of every number in one block of 10^4 but the last four, kept in two registers.
struct Prefix {
  std::uint64_t start = 0;  // the first number of the block
  std::uint64_t end = 0;    // one past its last, so the first number ever starts a new block
  std::uint64_t digits[2] = {0, 0};
  std::size_t length = 0;
};

Prefix prefix_of(std::uint64_t n) {
  Prefix prefix;
  const std::uint64_t q = n / block;
  prefix.start = q * block;
  prefix.end = prefix.start + block;
  char reversed[16];
  std::size_t count = 0;
  for (std::uint64_t v = q; v != 0; v /= 10) reversed[count++] = static_cast<char>('0' + v % 10);
  char digits[16] = {};
  for (std::size_t k = 0; k < count; ++k) digits[k] = reversed[count - 1 - k];
  std::memcpy(prefix.digits, digits, 16);
  prefix.length = count;
  return prefix;
}

// The prefix of the block after `prefix`'s, from its digits: the last one not a 9 goes up by one
// and the 9s after it become 0s, no division, unless every digit is a 9.
Prefix following(const Prefix& prefix) {
  char digits[16];
  std::memcpy(digits, prefix.digits, 16);
  std::size_t k = prefix.length;
  for (; k != 0 && digits[k - 1] == '9'; --k) digits[k - 1] = '0';
  if (k == 0) return prefix_of(prefix.end);
  ++digits[k - 1];
  Prefix next = prefix;
  std::memcpy(next.digits, digits, 16);
  next.start = prefix.end;
  next.end = prefix.end + block;
  return next;
}

inline char* write_fast(std::uint64_t n, Prefix& prefix, char* out) {
  if (n >= prefix.end) [[unlikely]]
    prefix = prefix_of(n);
  std::memcpy(out, &prefix.digits[0], 8);
  std::memcpy(out + 8, &prefix.digits[1], 8);
  out += prefix.length;
  store_low(out, static_cast<std::uint32_t>(n - prefix.start) / 2);
  return out + 5;
}

std::uint64_t load_word(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Four 16-bit lanes to a 64-bit word: the sums stay below 2^16, so no lane carries into the next,
// and one 64-bit add moves four numbers on.
constexpr std::uint64_t lanes = 0x0001'0001'0001'0001;

// The integers of the set bits of byte value v, counted from the byte's first and halved (each is
// odd, so the half drops nothing that 2h + 1 does not give back), four 16-bit lanes to a 64-bit
// word as they lie in memory: byte_offsets.first[v] has those of its first four bits,
// byte_offsets.next[v] those of the next four. The lanes past its count of bits, stored and then
// overwritten or left past the end, hold `filler`: high enough that no lane goes below zero when
// half a first R below zero is added (so none borrows from its neighbour, on either byte order),
// low enough that none carries.
constexpr std::uint16_t filler = 0x4000;

struct ByteOffsets {
  std::array<std::uint64_t, 256> first{}, next{};
};

constexpr ByteOffsets byte_offsets = [] {
  ByteOffsets table;
  for (std::size_t v = 0; v < 256; ++v) {
    std::array<std::uint16_t, 8> lanes{};
    lanes.fill(filler);
    std::size_t count = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      if (v >> k & 1) lanes[count++] = static_cast<std::uint16_t>(wheel::residues[k] / 2);
    }
    table.first[v] =
        std::bit_cast<std::uint64_t>(std::array{lanes[0], lanes[1], lanes[2], lanes[3]});
    table.next[v] =
        std::bit_cast<std::uint64_t>(std::array{lanes[4], lanes[5], lanes[6], lanes[7]});
  }
  return table;
}();

constexpr auto byte_counts = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::popcount(v));
  return table;
}();

// placed_offsets[j][v]: byte_offsets.first[v] for byte j of a word, counted from the word's
// first, so that the staging adds half the word's first integer (an even one) alone.
constexpr auto placed_offsets = [] {
  std::array<std::array<std::uint64_t, 256>, 8> table{};
  for (std::size_t j = 0; j < 8; ++j) {
    for (std::size_t v = 0; v < 256; ++v) table[j][v] = byte_offsets.first[v] + 15 * j * lanes;
  }
  return table;
}();

// The most words a block of 10^4 integers reaches into.
constexpr std::size_t block_words = block / 240 + 2;

// bits_below[e], 0 < e < 240: the bits of a word whose integers lie less than e past its first.
constexpr auto bits_below = [] {
  std::array<std::uint64_t, 240> table{};
  for (std::size_t e = 0; e < 240; ++e) {
    for (std::size_t b = 0; b < 64; ++b) {
      if (wheel::word_offsets[b] < e) table[e] |= std::uint64_t{1} << b;
    }
  }
  return table;
}();

// The primes of `words` words of bitmap from `bytes`, all of them in one block of 10^4 whose
// prefix `digits`, `length` bytes long, fits one 8-byte store, but for the bits `first_mask`
// clears in the first word and `last_mask` in the last (those of the word that crosses a
// block's end, the other block's); `half_into` is half the first word's first integer less half
// the block's first, taken mod 2^64, as the word may start before the block.
void write_stretch(const std::uint8_t* bytes, std::size_t words, std::uint64_t half_into,
                   std::uint64_t first_mask, std::uint64_t last_mask, std::uint64_t digits,
                   std::size_t length, TextBuffer& out) {
  std::uint16_t staged[64 * block_words + 8];
  std::uint16_t* to = staged;
  // Each byte's halved R, four at a time, by one add of half the word's first R to the lanes of
  // its entry; bytes with more than four bits set (1 in 100 or fewer near 10^9 and above) take a
  // second store. The word is read once and its bytes taken from the register: a byte read after
  // a store into the staging would have to be loaded again, as a char may alias it. The first word
  // may start before the block, half its R below zero: taken mod 2^64, the add still leaves each
  // lane its own difference, as no lane of an entry is less than what it takes away.
  std::uint64_t from = half_into * lanes;
  const auto stage = [&](std::uint64_t word) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) {
      const auto v = static_cast<std::uint8_t>(word >> (8 * j));
      const std::uint64_t first = placed_offsets[j][v] + from;
      std::memcpy(to, &first, 8);
      const std::size_t count = byte_counts[v];
      if (count > 4) [[unlikely]] {
        const std::uint64_t next = byte_offsets.next[v] + from + 15 * j * lanes;
        std::memcpy(to + 4, &next, 8);
      }
      to += count;
    }
    from += 120 * lanes;
  };
  if (words == 1) first_mask &= last_mask;
  stage(load_word(bytes) & first_mask);
  for (std::size_t w = 1; w + 1 < words; ++w) stage(load_word(bytes + 8 * w));
  if (words > 1) stage(load_word(bytes + 8 * (words - 1)) & last_mask);
  const auto count = static_cast<std::size_t>(to - staged);
  const std::size_t stride = length + 5;
  if (length <= 7 && count != 0) {
    // The prefix's store writes the tab of the number before it, and the 4 digits take one store
    // of their own: the first number's prefix goes alone, the last one's tab after the loop.
    char* text = out.reserve((count + 1) * stride + 8);
    char* const end = text + count * stride;
    const std::uint64_t tabbed = std::endian::native == std::endian::little
                                     ? digits << 8 | '\t'
                                     : digits >> 8 | std::uint64_t{'\t'} << 56;
    std::memcpy(text, &digits, 8);
    std::memcpy(text + length, &low_digits[staged[0]], 4);
    text += stride;
#pragma GCC unroll 2
    for (std::size_t n = 1; n < count; ++n, text += stride) {
      std::memcpy(text - 1, &tabbed, 8);
      std::memcpy(text + length, &low_digits[staged[n]], 4);
    }
    end[-1] = '\t';
    out.commit(end);
    return;
  }
  // Two numbers a turn, the second of the last turn written past the end where the count is odd.
  staged[count] = 0;
  char* text = out.reserve((count + 1) * stride + 8);
  char* const end = text + count * stride;
  for (std::size_t n = 0; n < count; n += 2, text += 2 * stride) {
    std::memcpy(text, &digits, 8);
    store_low(text + length, staged[n]);
    std::memcpy(text + stride, &digits, 8);
    store_low(text + stride + length, staged[n + 1]);
  }
  out.commit(end);
}

}  // namespace

void format_number(std::uint64_t n, TextBuffer& out) {
  out.commit(write_plain(n, out.reserve(21)));
}

bool format_path_runs_here(FormatPath path) {
  switch (path) {
    case FormatPath::avx512:
      return avx512::runs_here();
    case FormatPath::avx2:
      return avx2::runs_here();
    default:
      return true;
  }
}

FormatPath chosen_format_path() {
  return choose_vector_path(format_path_runs_here);
}

void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out,
                   FormatPath path) {
  switch (path) {
    case FormatPath::avx512:
      avx512::format_primes(bits, first_byte, out);
      break;
    case FormatPath::avx2:
      avx2::format_primes(bits, first_byte, out);
      break;
    default:
      portable::format_primes(bits, first_byte, out);
  }
}

void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out) {
  static const FormatPath chosen = chosen_format_path();
  format_primes(bits, first_byte, out, chosen);
}

void portable::format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte,
                             TextBuffer& out) {
  Prefix prefix;
  const std::size_t words = bits.size() / 8;
  // The bits of word i written already: those below a block's end, when the word crosses it.
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < words;) {
    const std::uint64_t base = 30 * (first_byte + 8 * i);
    const std::uint64_t next = written != 0 ? prefix.end : base;
    if (next >= prefix.end && next >= block) {
      prefix = next < prefix.end + block && prefix.end != 0 ? following(prefix) : prefix_of(next);
    }
    if (next >= block && prefix.length <= 8) {
      // The common case: the words up to the block's end, in one go, numbers below 10^12, the
      // word that crosses the end split between its two blocks.
      const std::uint64_t reach = (prefix.end - base + 239) / 240;
      const std::size_t stretch =
          static_cast<std::size_t>(std::min<std::uint64_t>(reach, words - i));
      const std::uint64_t last_base = base + 240 * (stretch - 1);
      const bool crosses = last_base + 240 > prefix.end;
      const std::uint64_t below = crosses ? bits_below[prefix.end - last_base] : ~std::uint64_t{0};
      write_stretch(bits.data() + 8 * i, stretch, base / 2 - prefix.start / 2, ~written, below,
                    prefix.digits[0], prefix.length, out);
      i += stretch - (crosses ? 1 : 0);
      written = crosses ? below : 0;
      continue;
    }
    std::uint64_t word = load_word(bits.data() + 8 * i) & ~written;
    written = 0;
    ++i;
    if (word == 0) continue;
    char* text = out.reserve(word_text);
    if (base >= block) {
      for (; word != 0; word &= word - 1) {
        text = write_fast(base + wheel::word_offsets[std::countr_zero(word)], prefix, text);
      }
    } else {
      // Only the first bytes of the bitmap hold numbers below 10^4, written without a prefix.
      for (; word != 0; word &= word - 1) {
        const std::uint64_t n = base + wheel::word_offsets[std::countr_zero(word)];
        text = n < block ? write_plain(n, text) : write_fast(n, prefix, text);
      }
    }
    out.commit(text);
  }
}

}  // namespace primes
