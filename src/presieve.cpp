#include "presieve.hpp"

#include <algorithm>
#include <array>

#include "wheel.hpp"

namespace primes {
namespace {

template <std::size_t Period>
constexpr std::array<std::uint8_t, Period> pattern(std::array<std::uint32_t, 3> factors) {
  std::array<std::uint8_t, Period> bytes{};
  for (std::size_t b = 0; b < Period; ++b) {
    std::uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t n = 30 * b + wheel::residues[k];
      if (n % factors[0] != 0 && n % factors[1] != 0 && n % factors[2] != 0) bits |= 1u << k;
    }
    bytes[b] = bits;
  }
  return bytes;
}

constexpr auto small_pattern = pattern<7 * 11 * 13>({7, 11, 13});
constexpr auto large_pattern = pattern<17 * 19 * 23>({17, 19, 23});

}  // namespace

void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out) {
  std::size_t i = first_byte % small_pattern.size();
  std::size_t j = first_byte % large_pattern.size();
  while (length > 0) {
    const std::size_t run =
        std::min({length, small_pattern.size() - i, large_pattern.size() - j});
    const std::uint8_t* a = small_pattern.data() + i;
    const std::uint8_t* b = large_pattern.data() + j;
    for (std::size_t t = 0; t < run; ++t) out[t] = a[t] & b[t];
    out += run;
    length -= run;
    i = (i + run) % small_pattern.size();
    j = (j + run) % large_pattern.size();
  }
}

}  // namespace primes
