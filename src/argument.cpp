// The argument is scanned by hand, character by character, so that exactly the grammar the command
// documents is accepted (and not, say, "inf", "0x10" or "1e" as a whole), and the scanned span is
// then handed to a correctly rounded conversion: std::from_chars where the standard library has it
// for float, else the C library's strtof (correctly rounded in glibc, musl, the BSDs' and Apple's
// C libraries; the command never calls setlocale, so its decimal point is '.'). Converting through
// double first would round twice: "16777217.000000000000000000000000001" must become 16777218
// (just above the tie), but a detour through double lands on the tie and rounds to 16777216.
// Whether a value out of float's range overflows or underflows is told by the scan, not by either
// conversion, so that both give the same answers there too.
#include "argument.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string>

namespace primes {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Exponents are saturated here: far beyond this, any number is zero or infinite.
constexpr long long exponent_cap = 1'000'000'000;

}  // namespace

float read_bound(std::string_view text) {
  return conversion::read_bound(text, conversion::standard);
}

namespace conversion {

std::optional<float> by_strtof(std::string_view digits) {
  const std::string terminated(digits);
  errno = 0;
  const float value = std::strtof(terminated.c_str(), nullptr);
  // ERANGE also comes with denormal results, which are in range here: only infinity and a zero
  // from digits that are not all zeros are out of range.
  if (std::isinf(value) || (value == 0.0f && errno == ERANGE)) return std::nullopt;
  return value;
}

#if defined(__cpp_lib_to_chars)
std::optional<float> by_from_chars(std::string_view digits) {
  float value = 0.0f;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) return std::nullopt;
  return value;
}
#endif

float read_bound(std::string_view text, Converter convert) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };

  while (is_space(at(i))) ++i;

  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
    const std::string_view word = text.substr(i, 3);
    if (word == "INF") {
      return negative ? -std::numeric_limits<float>::infinity()
                      : std::numeric_limits<float>::infinity();
    }
    if (word == "NAN") return std::numeric_limits<float>::quiet_NaN();
  }

  // Digits, an optional point and more digits. The order of magnitude is kept on the side: when
  // the value is out of float's range, it tells an overflow from an underflow.
  const std::size_t start = i;
  std::size_t digits = 0;
  long long order = 0;  // the value lies in [10^(order-1), 10^order) once scaled by the exponent
  bool seen_nonzero = false;
  while (is_digit(at(i))) {
    seen_nonzero = seen_nonzero || at(i) != '0';
    if (seen_nonzero && order < exponent_cap) ++order;
    ++digits;
    ++i;
  }
  if (at(i) == '.') {
    ++i;
    while (is_digit(at(i))) {
      if (!seen_nonzero && at(i) == '0' && order > -exponent_cap) --order;
      seen_nonzero = seen_nonzero || at(i) != '0';
      ++digits;
      ++i;
    }
  }
  if (digits == 0) return 0.0f;

  // An exponent counts only when at least one digit follows the e and its sign.
  if (at(i) == 'e' || at(i) == 'E') {
    std::size_t j = i + 1;
    bool exponent_negative = false;
    if (at(j) == '+' || at(j) == '-') {
      exponent_negative = at(j) == '-';
      ++j;
    }
    if (is_digit(at(j))) {
      long long exponent = 0;
      while (is_digit(at(j))) {
        if (exponent < exponent_cap) exponent = exponent * 10 + (at(j) - '0');
        ++j;
      }
      order += exponent_negative ? -exponent : exponent;
      i = j;
    }
  }

  const float value =
      convert(text.substr(start, i - start))
          .value_or(seen_nonzero && order > 0 ? std::numeric_limits<float>::infinity() : 0.0f);
  return negative ? -value : value;
}

}  // namespace conversion

std::optional<std::uint64_t> last_candidate(float bound) {
  constexpr float two_to_64 = 0x1p64f;
  if (!(bound > 1.0f)) return 0;  // also not-a-number
  if (bound > two_to_64) return std::nullopt;
  if (bound == two_to_64) return std::numeric_limits<std::uint64_t>::max();
  // Every float above 2^23 is an integer already, and every one up to 2^64 converts exactly.
  return static_cast<std::uint64_t>(std::ceil(bound));
}

}  // namespace primes
