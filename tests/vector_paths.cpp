// Prints which of the vector kernels run on this processor, so that a test run says which paths
// its tests covered and which they skipped. Built twice: against the command's kernels, where a
// kernel runs natively or not at all, and (PRIMES_EMULATED_KERNELS) against the same kernels on
// portable intrinsics, where every one runs, emulated.
#include <cstdio>

#include "sieve/medium_cross.hpp"
#include "sieve/medium_jump.hpp"
#include "text/format_paths.hpp"

namespace {

#if defined(PRIMES_EMULATED_KERNELS)
constexpr const char* runs = "emulated";
constexpr const char* build = "emulated kernels";
#else
constexpr const char* runs = "native";
constexpr const char* build = "vector kernels";
#endif

const char* how(bool runs_here) {
  return runs_here ? runs : "skipped";
}

}  // namespace

int main() {
  std::printf(
      "%s: formatting avx2 %s, avx512 %s; medium jumps avx2 %s, avx512 %s; "
      "medium crossing avx512 %s\n",
      build, how(primes::avx2::runs_here()), how(primes::avx512::runs_here()),
      how(primes::avx2::jump_runs_here()), how(primes::avx512::jump_runs_here()),
      how(primes::avx512::cross_runs_here()));
}
