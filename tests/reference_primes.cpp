// The reference command for the command-level tests: a plain sieve with printf, reading its bound
// as a whole number, so that the real command's output can be compared with it byte for byte.
#include <cstdio>
#include <cstdlib>

#include "reference.hpp"

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  const auto last = std::strtoull(argv[1], nullptr, 10);
  for (const auto p : primes::testing::reference_primes(last)) {
    std::printf("%llu\t", static_cast<unsigned long long>(p));
  }
  return 0;
}
