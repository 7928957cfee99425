// A plain sieve of Eratosthenes, one byte per integer, kept obviously correct so that the fast
// paths can be checked against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace primes::testing {

inline std::vector<std::uint64_t> reference_primes(std::uint64_t last) {
  std::vector<std::uint64_t> primes;
  if (last < 2) return primes;
  std::vector<bool> composite(last + 1, false);
  for (std::uint64_t n = 2; n <= last; ++n) {
    if (composite[n]) continue;
    primes.push_back(n);
    for (std::uint64_t m = n * n; m <= last; m += n) composite[m] = true;
  }
  return primes;
}

// The command's output for a list of primes.
inline std::string as_text(const std::vector<std::uint64_t>& primes) {
  std::string text;
  for (const std::uint64_t p : primes) text += std::to_string(p) + '\t';
  return text;
}

}  // namespace primes::testing
