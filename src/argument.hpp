// The command's one argument: decimal text, read as a single-precision bound, and what that bound
// asks the command to list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <version>

namespace primes {

// Reads the decimal number at the start of `text` and rounds it once, ties to even, to the nearest
// single-precision value. Leading white space is skipped; then come an optional sign, digits with
// an optional decimal point, and an optional exponent (e or E, optional sign, digits). Reading
// stops at the first character that does not fit. A sign followed directly by INF or NAN (upper
// case) gives infinity or not-a-number. Text that holds no number reads as 0.
float read_bound(std::string_view text);

// The largest integer a bound asks to be listed up to: ceil(bound), or 0 when nothing is to be
// listed (bounds of 1 and below, down to minus infinity, and not-a-number). A bound of exactly 2^64
// asks for every prime below it. Empty when the bound is above 2^64 or is plus infinity: no list of
// 64-bit values can answer it.
std::optional<std::uint64_t> last_candidate(float bound);

// The conversions read_bound can use for the text it has scanned. Each takes that text (digits, an
// optional point, an optional exponent; no sign and nothing else) and rounds it once, ties to even,
// to a float; it is empty when the value lies beyond float's range, too large or too small to be
// anything but zero. The standard library's std::from_chars is used where the library has it for
// floating point (the feature-test macro tells); elsewhere the C library's strtof. Both are here so
// that the tests can hold each to the same cases on any platform that builds them.
namespace conversion {

using Converter = std::optional<float> (*)(std::string_view digits);

std::optional<float> by_strtof(std::string_view digits);
#if defined(__cpp_lib_to_chars)
std::optional<float> by_from_chars(std::string_view digits);
inline constexpr Converter standard = by_from_chars;
#else
inline constexpr Converter standard = by_strtof;
#endif

// read_bound, with the given conversion.
float read_bound(std::string_view text, Converter convert);

}  // namespace conversion

}  // namespace primes
