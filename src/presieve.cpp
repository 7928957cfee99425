#include "presieve.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "wheel.hpp"

namespace primes {
namespace {

// The wheel bytes of the integers with none of `factors`, over one period: their product.
template <std::size_t Period>
constexpr std::array<std::uint8_t, Period> pattern(std::initializer_list<std::uint32_t> factors) {
  std::array<std::uint8_t, Period> bytes{};
  for (std::size_t b = 0; b < Period; ++b) {
    std::uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t n = 30 * b + wheel::residues[k];
      bool kept = true;
      for (const std::uint32_t f : factors) kept = kept && n % f != 0;
      if (kept) bits |= 1u << k;
    }
    bytes[b] = bits;
  }
  return bytes;
}

constexpr auto p7_11_13 = pattern<7 * 11 * 13>({7, 11, 13});
constexpr auto p17_19_23 = pattern<17 * 19 * 23>({17, 19, 23});
constexpr auto p29_31 = pattern<29 * 31>({29, 31});
constexpr auto p37_41 = pattern<37 * 41>({37, 41});
constexpr auto p43_47 = pattern<43 * 47>({43, 47});
constexpr auto p53_59 = pattern<53 * 59>({53, 59});
constexpr auto p61_67 = pattern<61 * 67>({61, 67});
constexpr auto p71_73 = pattern<71 * 73>({71, 73});
constexpr auto p79_83 = pattern<79 * 83>({79, 83});
constexpr auto p89_97 = pattern<89 * 97>({89, 97});

// ANDs bytes [first_byte, first_byte + length) of a repeating pattern into `out`.
template <std::size_t Period>
void apply(const std::array<std::uint8_t, Period>& pattern, std::uint64_t first_byte,
           std::size_t length, std::uint8_t* out) {
  std::size_t at = first_byte % Period;
  while (length > 0) {
    const std::size_t run = std::min(length, Period - at);
    const std::uint8_t* from = pattern.data() + at;
    for (std::size_t t = 0; t < run; ++t) out[t] &= from[t];
    out += run;
    length -= run;
    at = 0;
  }
}

}  // namespace

void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out) {
  std::memset(out, 0xFF, length);
  apply(p7_11_13, first_byte, length, out);
  apply(p17_19_23, first_byte, length, out);
  apply(p29_31, first_byte, length, out);
  apply(p37_41, first_byte, length, out);
  apply(p43_47, first_byte, length, out);
  apply(p53_59, first_byte, length, out);
  apply(p61_67, first_byte, length, out);
  apply(p71_73, first_byte, length, out);
  apply(p79_83, first_byte, length, out);
  apply(p89_97, first_byte, length, out);
}

}  // namespace primes
