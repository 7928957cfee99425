#include "text/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace primes {
namespace {

std::string text_of(const TextBuffer& buffer) {
  return {buffer.data(), buffer.size()};
}

TEST(FormatNumber, WritesDigitsAndATab) {
  for (const std::uint64_t n :
       {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{9999},
        std::uint64_t{10000}, std::numeric_limits<std::uint64_t>::max()}) {
    TextBuffer buffer;
    format_number(n, buffer);
    EXPECT_EQ(text_of(buffer), std::to_string(n) + '\t');
  }
}

// The plain formatter: std::to_string of each integer whose bit is set.
std::string plain_text(const std::vector<std::uint8_t>& bits, std::uint64_t first_byte) {
  constexpr std::uint64_t residues[8] = {1, 7, 11, 13, 17, 19, 23, 29};
  std::string text;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      if (bits[i] >> k & 1) text += std::to_string(30 * (first_byte + i) + residues[k]) + '\t';
    }
  }
  return text;
}

// Texts of many KiB, compared where they first differ.
void expect_same(const std::string& got, const std::string& plain) {
  const auto [at, _] = std::mismatch(got.begin(), got.end(), plain.begin(), plain.end());
  const auto from = static_cast<std::size_t>(at - got.begin()) / 64 * 64;
  EXPECT_EQ(got.size(), plain.size());
  EXPECT_EQ(got.substr(from, 128), plain.substr(from, 128)) << "from byte " << from;
}

// Bitmaps of `bytes` bytes with about 1 bit in `1 << thinning` set: from every integer prime to 30
// (64 a word, more than a vector path takes in one go) through as thick as the primes anywhere
// (26 a word near 10^4, 10 near 10^10) down to 2 a word, with empty words among them.
std::vector<std::uint8_t> bitmap(std::size_t bytes, int thinning, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> bits(bytes);
  for (auto& byte : bits) {
    std::uint64_t value = ~std::uint64_t{0};
    for (int t = 0; t < thinning; ++t) value &= random();
    byte = static_cast<std::uint8_t>(value);
  }
  return bits;
}

class FormatPath : public testing::TestWithParam<primes::FormatPath> {
 protected:
  void SetUp() override {
    if (!format_path_runs_here(GetParam())) GTEST_SKIP() << "this processor can't take the path";
  }

  // Formats each bitmap density at `first_byte` and compares with the plain formatter.
  void expect_plain(std::uint64_t first_byte, std::size_t bytes) {
    for (int thinning = 0; thinning <= 5; ++thinning) {
      const auto bits = bitmap(bytes, thinning, first_byte);
      TextBuffer buffer;
      format_primes(bits, first_byte, buffer, GetParam());
      expect_same(text_of(buffer), plain_text(bits, first_byte));
      if (HasFailure()) {
        ADD_FAILURE() << "first byte " << first_byte << ", 1 bit in " << (1 << thinning);
        return;
      }
    }
  }
};

constexpr std::uint64_t max_byte = std::numeric_limits<std::uint64_t>::max() / 30;

TEST_P(FormatPath, MatchesThePlainFormatterAcrossEveryDigitCount) {
  expect_plain(0, 4096);  // from 1 to 10^5: the first five digit counts
  std::uint64_t power = 100'000;
  for (int digits = 6; digits <= 20; ++digits, power *= 10) {
    // 3 KiB across 10^k, from a word boundary and from an odd byte.
    expect_plain(power / 30 - 1536, 3072);
    expect_plain(power / 30 - 1001, 3072);
  }
  expect_plain(max_byte - 3000, 3000);  // the last whole bytes below 2^64
}

TEST_P(FormatPath, MatchesThePlainFormatterAcrossBlocksOfTheLowDigits) {
  // Where the digits above the last 4 or 8 change, the count of digits staying the same.
  for (const std::uint64_t n :
       {std::uint64_t{123'450'000}, std::uint64_t{300'000'000},
        std::uint64_t{10'000'000'000 + 9'900'000'000}, std::uint64_t{999'999'999'900'000'000},
        std::uint64_t{18'446'744'073'700'000'000u}}) {
    expect_plain(n / 30 - 1536, 3072);
  }
}

TEST_P(FormatPath, MatchesThePlainFormatterWhereAPieceEndsAtAnyWord) {
  // Pieces of 1 to 50 words from one start, so that one ends at each word of a block of 10^4:
  // in the word that crosses the block's end, and just before or after it.
  for (const std::uint64_t n :
       {std::uint64_t{1'000'000}, std::uint64_t{10'000'030'000}, std::uint64_t{500'000'000'000}}) {
    for (std::size_t words = 1; words <= 50; ++words) expect_plain(n / 30, 8 * words);
  }
}

TEST_P(FormatPath, MatchesThePlainFormatterOverAWholePiece) {
  // A listing's piece: 8 KiB of bitmap, as thick as the primes, near 10^10 and near 2^64.
  for (const std::uint64_t first : {std::uint64_t{333'333'000}, max_byte - 9000}) {
    const auto bits = bitmap(8192, 2, first);
    TextBuffer buffer;
    format_primes(bits, first, buffer, GetParam());
    expect_same(text_of(buffer), plain_text(bits, first));
  }
}

TEST_P(FormatPath, MatchesThePlainFormatterAcrossLongEmptyStretches) {
  // A few primes with thousands of empty bytes between them, as no bitmap of primes has.
  std::vector<std::uint8_t> bits(8192, 0);
  for (const std::size_t at : {0, 1, 2, 2999, 3000, 6100, 8191}) bits[at] = 0b1000'0010;
  for (const std::uint64_t first : {std::uint64_t{333'333'333}, max_byte - 9000}) {
    TextBuffer buffer;
    format_primes(bits, first, buffer, GetParam());
    expect_same(text_of(buffer), plain_text(bits, first));
  }
}

TEST_P(FormatPath, AppendsToWhatTheBufferHolds) {
  std::vector<std::uint8_t> bits(16, 0);
  bits[0] = 0b0000'0010;   // 7
  bits[9] = 0b1000'0001;   // 271 and 299
  bits[15] = 0b0100'0000;  // 473
  TextBuffer buffer;
  format_number(5, buffer);
  format_primes(bits, 0, buffer, GetParam());
  format_primes(bits, 4'000'000'000, buffer, GetParam());
  EXPECT_EQ(text_of(buffer),
            "5\t7\t271\t299\t473\t"
            "120000000007\t120000000271\t120000000299\t120000000473\t");
}

std::string path_name(primes::FormatPath path) {
  switch (path) {
    case primes::FormatPath::avx512:
      return "avx512";
    case primes::FormatPath::avx2:
      return "avx2";
    default:
      return "portable";
  }
}

// The path the listing takes: the one the build forces (PRIMES_FORMAT_PATH), which configuring
// made sure this processor has, else the fastest it has.
TEST(ChosenFormatPath, IsTheForcedOneElseTheFastestThatRunsHere) {
#if defined(PRIMES_FORMAT_PATH_FORCED)
  EXPECT_EQ(path_name(chosen_format_path()),
            path_name(primes::FormatPath::PRIMES_FORMAT_PATH_FORCED));
#else
  const auto fastest =
      format_path_runs_here(primes::FormatPath::avx512) ? primes::FormatPath::avx512
      : format_path_runs_here(primes::FormatPath::avx2) ? primes::FormatPath::avx2
                                                        : primes::FormatPath::portable;
  EXPECT_EQ(path_name(chosen_format_path()), path_name(fastest));
#endif
}

INSTANTIATE_TEST_SUITE_P(EachPath, FormatPath,
                         testing::Values(primes::FormatPath::portable, primes::FormatPath::avx2,
                                         primes::FormatPath::avx512),
                         [](const testing::TestParamInfo<primes::FormatPath>& info) {
                           return path_name(info.param);
                         });

}  // namespace
}  // namespace primes
