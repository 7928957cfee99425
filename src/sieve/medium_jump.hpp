// Moving the medium primes across a gap of other threads' segments, with the paths the processor
// can run.
#pragma once

#include <cstdint>
#include <span>

#include "sieve/wheel.hpp"

namespace primes {

// A medium prime as MediumPrimes keeps it: the prime, and its next multiple counted from the start
// of the next segment.
struct MediumPrime {
  wheel::PackedPrime prime;
  wheel::PackedNext next;
};

// Moves each prime's next multiple to the first one at or past the start of the segment sieved
// next, `gap` bytes after the one it is counted from: skips[n] is the usual gap modulo the n-th
// prime, taken for it when `usual` is set. The same places on every path.
void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual);

namespace portable {
// One prime at a time (medium_jump.cpp): runs everywhere.
void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual);
}  // namespace portable

namespace avx2 {
// Whether the processor has what medium_jump_avx2.cpp needs; never on builds for other processors.
bool jump_runs_here();
// Eight primes at a time, only where jump_runs_here() says so.
void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual);
}  // namespace avx2

namespace avx512 {
// Whether the processor has what medium_jump_avx512.cpp needs; never on builds for other
// processors.
bool jump_runs_here();
// Sixteen primes at a time, only where jump_runs_here() says so.
void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual);
}  // namespace avx512

}  // namespace primes
