// The one clock the team times its work by.
#pragma once

#include <chrono>
#include <cstdint>

namespace primes {

// Steady-clock nanoseconds.
inline std::int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace primes
