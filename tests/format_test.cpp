#include "format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

// With every bit set, the formatter writes every integer prime to 30, so each digit count, block
// of 10^4 and carry shows up against std::to_string.
std::string every_integer_text(std::uint64_t first_byte, std::size_t bytes) {
  constexpr std::uint64_t residues[8] = {1, 7, 11, 13, 17, 19, 23, 29};
  std::string text;
  for (std::uint64_t b = first_byte; b < first_byte + bytes; ++b) {
    for (const std::uint64_t r : residues) text += std::to_string(30 * b + r) + '\t';
  }
  return text;
}

TEST(FormatPrimes, WritesEveryMarkedIntegerInOrder) {
  const std::uint64_t max_byte = std::numeric_limits<std::uint64_t>::max() / 30;
  const std::uint64_t starts[] = {
      0,                     // numbers below 10^4, then the first blocks
      320,                   // across 10^4
      33333,                 // across 10^6
      333333328,             // across 10^10
      33333333333333328ull,  // across 10^18
      max_byte - 1000,       // the last whole bytes below 2^64
  };
  const std::vector<std::uint8_t> ones(1000, 0xFF);
  for (const std::uint64_t first : starts) {
    TextBuffer buffer;
    format_primes(ones, first, buffer);
    EXPECT_EQ(text_of(buffer), every_integer_text(first, ones.size())) << "first byte " << first;
  }
}

TEST(FormatPrimes, WritesOnlyTheMarkedIntegers) {
  std::vector<std::uint8_t> bits(16, 0);
  bits[0] = 0b0000'0010;   // 7
  bits[9] = 0b1000'0001;   // 271 and 299
  bits[15] = 0b0100'0000;  // 473
  TextBuffer buffer;
  format_primes(bits, 0, buffer);
  EXPECT_EQ(text_of(buffer), "7\t271\t299\t473\t");
  buffer.clear();
  format_primes(bits, 1000, buffer);
  EXPECT_EQ(text_of(buffer), "30007\t30271\t30299\t30473\t");
}

}  // namespace
}  // namespace primes
