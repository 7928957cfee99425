// Crossing off the medium primes' multiples in a segment, with the paths the processor can run.
#pragma once

#include <cstddef>
#include <span>

#include "sieve/medium_jump.hpp"
#include "sieve/sieving_kind.hpp"

namespace primes {

// Crosses off every multiple of the primes in `segment`, each from its next one, and leaves each
// prime's next multiple counted from the stretch right after it. `block` is the L1-sized stretch a
// path may work through at a time, a power of two. The same bits and places on every path.
void cross_medium(std::span<MediumPrime> primes, Segment segment, std::size_t block);

// Whether cross_medium works block by block here, every multiple landing in L1: the AVX-512 path,
// where the processor has it and the build does not force another.
bool medium_crosses_in_blocks();

namespace portable {
// Each prime walks the whole segment in turn (medium_primes.cpp): runs everywhere. The primes
// must come in increasing order.
void cross_medium(std::span<MediumPrime> primes, Segment segment);
}  // namespace portable

namespace avx512 {
// Whether the processor has what medium_cross_avx512.cpp needs; never on builds for other
// processors.
bool cross_runs_here();
// Block by block, sixteen primes to a vector, only where cross_runs_here() says so.
void cross_medium(std::span<MediumPrime> primes, Segment segment, std::size_t block);
}  // namespace avx512

}  // namespace primes
