// Sixteen medium primes in the 32-bit lanes of AVX-512 vectors, as the jump and the crossing
// (medium_jump_avx512.cpp, medium_cross_avx512.cpp) take them. A MediumPrime is its packed prime
// and its packed next multiple side by side, so sixteen of them load as two vectors of eight
// pairs; two permutations take those apart into a vector of primes and one of next multiples, and
// two more put them back. For x86-64 builds only.
#pragma once

#if defined(__x86_64__)

#include "machine/avx512_intrinsics.hpp"
#include "sieve/medium_jump.hpp"

namespace primes::avx512 {

static_assert(sizeof(MediumPrime) == 8);

#define PRIMES_AVX512_LANES __attribute__((target("avx512f"))) inline

// The four permutations, made once before a loop, which keeps them in registers.
struct PairLanes {
  __m512i evens, odds, first_pairs, last_pairs;
};

PRIMES_AVX512_LANES PairLanes pair_lanes() {
  return {_mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30),
          _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31),
          _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
          _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31)};
}

// The packed primes and next multiples of sixteen MediumPrimes, the first eight in `first`.
struct PrimesAndNexts {
  __m512i primes, nexts;
};

PRIMES_AVX512_LANES PrimesAndNexts take_apart(const PairLanes& lanes, __m512i first, __m512i last) {
  return {_mm512_permutex2var_epi32(first, lanes.evens, last),
          _mm512_permutex2var_epi32(first, lanes.odds, last)};
}

// The first eight and the last eight of sixteen MediumPrimes, put back together.
PRIMES_AVX512_LANES __m512i first_eight(const PairLanes& lanes, __m512i primes, __m512i nexts) {
  return _mm512_permutex2var_epi32(primes, lanes.first_pairs, nexts);
}
PRIMES_AVX512_LANES __m512i last_eight(const PairLanes& lanes, __m512i primes, __m512i nexts) {
  return _mm512_permutex2var_epi32(primes, lanes.last_pairs, nexts);
}

#undef PRIMES_AVX512_LANES

}  // namespace primes::avx512

#endif
