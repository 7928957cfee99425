// A jump works out each medium prime's next multiple past a gap (wheel.hpp's after_gap): with the
// usual gap's remainder kept, a division by p for which of the cycle's multiples comes first;
// across any other gap, another for the remainder. The primes are independent of each other, so
// where the processor has AVX-512 sixteen are moved at once (medium_jump_avx512.cpp).
// A thread of a team jumps before each of its segments, and two jumps in three at 10^11 on 15
// threads cross some other gap than the usual one, as chunks go to whichever thread asks first.
// One prime at a time, a jump cost 4.9 ns a medium prime over the usual gap and 6.9-8.1 over
// others, 6.6% of the listing's time there; sixteen at a time, 0.66 and 0.96-0.99 ns (0.13-0.14x;
// bench/sieving_primes_bench.cpp's MediumJumps on one core of the EPYC the README names, Zen 5).
// The listing at 10^11 took 0.95x the time on 15 cores and 0.94x on 4 (parent 42aebdc, medians of
// 10 and 6 interleaved pairs).
#include "sieve/medium_jump.hpp"

#include <cassert>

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

void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual) {
  static const bool vector = avx512::jump_runs_here();
  if (vector) {
    avx512::jump_medium(primes, skips, gap, usual);
  } else {
    portable::jump_medium(primes, skips, gap, usual);
  }
}

}  // namespace primes
