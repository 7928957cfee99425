// A jump works out each medium prime's next multiple past a gap (wheel.hpp's after_gap): with the
// usual gap's remainder kept, a division by p for which of the cycle's multiples comes first;
// across any other gap, another for the remainder. The primes are independent of each other, so
// where the processor has AVX-512 sixteen are moved at once (medium_jump_avx512.cpp), and where
// it has AVX2 eight (medium_jump_avx2.cpp).
// A thread of a team jumps before each of its segments, and two jumps in three at 10^11 on 15
// threads cross some other gap than the usual one, as chunks go to whichever thread asks first.
// One prime at a time, a jump cost 4.9 ns a medium prime over the usual gap and 6.9-8.1 over
// others, 6.6% of the listing's time there; sixteen at a time, 0.66 and 0.96-0.99 ns (0.13-0.14x;
// bench/sieving_primes_bench.cpp's MediumJumps on one core of the EPYC the README names, Zen 5).
// The listing at 10^11 took 0.95x the time on 15 cores and 0.94x on 4 (parent 42aebdc, medians of
// 10 and 6 interleaved pairs). Eight at a time with AVX2, 0.33-0.38x the time of one at a time,
// and the listing built with AVX2 forced, 0.94x on 15 cores and 0.90x on 4 (8 and 4 pairs).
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
