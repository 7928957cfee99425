// Fuzzes the argument reader against an independent model: the prefix that the documented grammar
// accepts, found by a regular expression, converted by the C library's strtof. The reader is tried
// as the command uses it and with its strtof conversion (the one a standard library without a
// floating-point std::from_chars gets). Any input on which one disagrees with the model, bit for
// bit, is a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>

#include "argument.hpp"

namespace {

float model(const std::string& text) {
  static const std::regex special("[ \t\n\v\f\r]*([+-])(INF|NAN)");
  static const std::regex number(
      "[ \t\n\v\f\r]*([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?)");
  std::smatch match;
  if (std::regex_search(text, match, special, std::regex_constants::match_continuous)) {
    if (match[2] == "NAN") return std::numeric_limits<float>::quiet_NaN();
    return match[1] == "-" ? -std::numeric_limits<float>::infinity()
                           : std::numeric_limits<float>::infinity();
  }
  if (!std::regex_search(text, match, number, std::regex_constants::match_continuous)) return 0;
  return std::strtof(match[1].str().c_str(), nullptr);
}

bool same(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y || (a == 0 && b == 0);  // the sign of a zero bound changes nothing
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A command-line argument ends at its first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));
  const float expected = model(text);
  if (!same(primes::read_bound(text), expected)) std::abort();
  const float by_strtof = primes::conversion::read_bound(text, primes::conversion::by_strtof);
  if (!same(by_strtof, expected)) std::abort();
  return 0;
}
