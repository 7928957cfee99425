// Turning primes into text is a large share of the work: at 1fddaa9 it took 38% of a one-core run
// of `primes 1e10`, some 11 to 12 bytes and 1.1 to 1.4 ns a prime. Consecutive primes are close
// (the largest gap below 2^64 is under 1600), so they share all but their last few digits, and both
// paths write those shared digits once per stretch.
//
// The portable path (here) splits each number as q*10^4 + r: the digits of q are made once per
// block of 10^4 integers (once per 400 to 1000 primes at these sizes) and stored with one 8-byte
// copy (two above 10^12), and the 4 digits of r from a table of 10^4 entries of 4 bytes made at
// compile time, the tab ORed in for one 8-byte store. A prime then costs two unaligned stores and
// no division. The table's 40 KiB stay in a 48 KiB L1 where 8-byte entries (80 KiB) did not:
// 1.05x the bytes a second near 10^10, 1.04x near 10^9, the same near 10^11.
//
// The AVX-512 path (format_avx512.cpp) shares all but the last 8 digits, and makes those for 8
// primes at once with vector multiplies, placing prefix, digits and tabs with byte permutations.
// It is taken wherever the processor has AVX-512 BW, DQ, VBMI and VBMI2, which `format_primes`
// asks once. On this machine's AMD EPYC (Zen 5, 48 KiB L1d, 1 MiB L2), core 14, at 2b42847, the
// formatting benchmark in the listing's 8 KiB pieces has it write 3.5x the portable path's bytes
// per second near 10^10 (33 against 9.4 GB/s) and 3.8x near 10^11; the whole `primes 1e10` on one
// core runs 1.4x faster than at 1fddaa9 (1.22 s against 1.72 s). The deciding ratios, each in one
// run of that benchmark: one multiplication per remainder with its multiplier hidden from GCC,
// which would make shifts and adds of it, 1.37x over multiplies by known constants; numbers staged
// in 16 bits, one widening and store taking a word, 1.08x over 32; one two-source permutation per
// 64 bytes of text, 1.08x over a one-source one and an OR.
//
// Most x86-64 processors in use have AVX2 but not AVX-512, and there the AVX2 path
// (format_avx2.cpp) runs: the portable path's blocks of 10^4 with the 4 digits of 16 numbers made
// at once in vectors. In the same runs of that benchmark near 10^10 it writes 2.5x the portable
// path's bytes a second while the machine's other processes leave it be, 1.8x to 1.9x while they
// keep it busy (the vector paths lose more to them), where the AVX-512 path writes 3.5x and 2.6x
// to 3.1x. In whole listings up to 2147483520 and 10^10 on 1 and 4 cores, interleaved, the
// command built with the AVX2 path takes 1.05x to 1.12x the time of the one built with AVX-512,
// and with the portable path 1.33x to 1.53x.
//
// `format_primes` takes the path the build forces (PRIMES_FORMAT_PATH, for benchmarks and tests)
// where the processor runs it, else the fastest it runs: AVX-512, then AVX2, then portable.
#include "text/format.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "sieve/wheel.hpp"
#include "text/format_paths.hpp"

namespace primes {
namespace {

constexpr std::uint64_t block = 10'000;

// Four digits, with leading zeros, as they lie in memory.
constexpr auto low_digits = [] {
  std::array<std::uint32_t, block> table{};
  for (std::uint32_t r = 0; r < block; ++r) {
    const std::uint32_t digits[4] = {r / 1000, r / 100 % 10, r / 10 % 10, r % 10};
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t c = '0' + digits[k];
      table[r] |= std::endian::native == std::endian::little ? c << (8 * k) : c << (8 * (3 - k));
    }
  }
  return table;
}();

// The four digits of r and a tab, as one 8-byte store puts them.
inline void store_low(char* out, std::uint32_t r) {
  constexpr std::uint64_t tab = std::endian::native == std::endian::little
                                    ? std::uint64_t{'\t'} << 32
                                    : std::uint64_t{'\t'} << 24;
  const std::uint64_t four = low_digits[r];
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

inline char* write_fast(std::uint64_t n, Prefix& prefix, char* out) {
  if (n >= prefix.end) [[unlikely]]
    prefix = prefix_of(n);
  std::memcpy(out, &prefix.digits[0], 8);
  std::memcpy(out + 8, &prefix.digits[1], 8);
  out += prefix.length;
  store_low(out, static_cast<std::uint32_t>(n - prefix.start));
  return out + 5;
}

std::uint64_t load_word(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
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
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint64_t word = load_word(bits.data() + i);
    if (word == 0) continue;
    char* text = out.reserve(word_text);
    const std::uint64_t base = 30 * (first_byte + i);
    if (base >= prefix.start && base + 240 <= prefix.end && prefix.length <= 8) {
      // The common case: the whole word lies in the current block, and its prefix fits in one
      // 8-byte store (numbers below 10^12).
      const std::uint64_t digits = prefix.digits[0];
      const std::size_t length = prefix.length;
      const std::uint64_t into_block = base - prefix.start;
      for (; word != 0; word &= word - 1) {
        const std::uint64_t r = into_block + wheel::word_offsets[std::countr_zero(word)];
        std::memcpy(text, &digits, 8);
        store_low(text + length, static_cast<std::uint32_t>(r));
        text += length + 5;
      }
    } else if (base >= block) {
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
