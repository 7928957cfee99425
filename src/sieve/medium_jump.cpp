// A jump works out each medium prime's next multiple past a gap (wheel.hpp's after_gap): with the
// usual gap's remainder kept, a division by p for which of the cycle's multiples comes first;
// across any other gap, another for the remainder. The primes are independent of each other, so
// where the processor has AVX-512 sixteen are moved at once (medium_jump_avx512.cpp), where it has
// AVX2 eight, which finds the first multiple with compares, not a division (medium_jump_avx2.cpp),
// and elsewhere one at a time, here.
//
// The vectors pay because a team's threads jump before each of their segments, and mostly over
// some other gap than the usual one, as the segments go to whichever thread asks first: one prime
// at a time, the jumps took 6.6% of the listing's time at 10^11 on 15 threads. Sixteen at a time
// took 0.13x the time of one at a time and `primes 1e11` 0.94x on 4 cores (c9948bb); eight at a
// time with AVX2 0.33x, and `primes 1e11` built with AVX2 forced 0.90x on 4 cores (9e7eb31; both
// Zen 5).
#include "sieve/medium_jump.hpp"

#include <cassert>

#include "machine/vector_path.hpp"

namespace primes {

namespace portable {

void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual) {
  assert(primes.size() == skips.size());
  for (std::size_t n = 0; n < primes.size(); ++n) {
    MediumPrime& prime = primes[n];
    const std::int64_t a = prime.prime.a();
    const std::uint32_t i = prime.prime.i();
    const wheel::Place place =
        wheel::after_gap(a, i, wheel::place_of(a, i, prime.next.byte(), prime.next.k()), gap,
                         wheel::skip_for(a, i, gap, usual, skips[n]));
    prime.next = {static_cast<std::uint64_t>(wheel::byte_of(a, i, place)), place.k};
  }
}

}  // namespace portable

namespace {

// Whether the processor runs `path`'s jump.
bool runs_here(VectorPath path) {
  switch (path) {
    case VectorPath::avx512:
      return avx512::jump_runs_here();
    case VectorPath::avx2:
      return avx2::jump_runs_here();
    default:
      return true;
  }
}

using Jump = void (*)(std::span<MediumPrime>, std::span<const std::uint32_t>, std::uint64_t, bool);

Jump jump_of(VectorPath path) {
  switch (path) {
    case VectorPath::avx512:
      return avx512::jump_medium;
    case VectorPath::avx2:
      return avx2::jump_medium;
    default:
      return portable::jump_medium;
  }
}

}  // namespace

void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual) {
  static const Jump jump = jump_of(choose_vector_path(runs_here));
  jump(primes, skips, gap, usual);
}

}  // namespace primes
