// The stretches the vector formatting paths work in: numbers that share their count of digits and
// all but their last 8 digits, so that those can be written once for the whole stretch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace primes::vector_run {

inline constexpr std::uint64_t block = 100'000'000;  // the last 8 digits are made for each number
inline constexpr std::size_t longest = 20;           // digits below 2^64
inline constexpr std::size_t tab_at = 16;            // in the prefix, after at most 12 digits

// Numbers sharing their digit count and all but their last 8 digits: [from, from + span).
struct Run {
  std::uint64_t origin = 0;  // P * 10^8, for the numbers P * 10^8 + R
  std::uint64_t from = 0;
  std::uint64_t span = 0;  // none, at first
  std::size_t digits = 0;
  // The digits of P (none below 10^8), then zeros, and a tab at tab_at.
  alignas(64) std::array<char, 64> prefix{};

  bool holds(std::uint64_t first, std::uint64_t count) const {
    return first >= from && span >= count && first - from <= span - count;
  }
};

// The run holding n.
inline Run run_of(std::uint64_t n) {
  Run run;
  const std::uint64_t p = n / block;
  run.origin = p * block;
  if (p == 0) {
    std::uint64_t low = 1;
    run.digits = 1;
    while (run.digits < 8 && n >= low * 10) {
      low *= 10;
      ++run.digits;
    }
    run.from = run.digits == 1 ? 0 : low;
    run.span = low * 10 - run.from;
  } else {
    run.from = run.origin;
    // The last run ends at 2^64, short of a whole block.
    run.span = run.origin > ~std::uint64_t{0} - block ? 0 - run.origin : block;
    char reversed[12];
    std::size_t count = 0;
    for (std::uint64_t v = p; v != 0; v /= 10) reversed[count++] = static_cast<char>('0' + v % 10);
    for (std::size_t k = 0; k < count; ++k) run.prefix[k] = reversed[count - 1 - k];
    run.digits = 8 + count;
  }
  run.prefix[tab_at] = '\t';
  return run;
}

}  // namespace primes::vector_run
