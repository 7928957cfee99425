// Medium primes, from the segment's length to eight times it, have from one to eight multiples in
// a segment: too few for the eight-at-a-time cycles of small primes to pay for their set-up and
// bounds checks. Each keeps the byte of its next multiple and which of the wheel's eight steps
// comes next, and walks: one AND and one add from a table per multiple.
// Measured by bench/sieving_primes_bench.cpp on one core (taskset -c 10) of the EPYC the README
// names (48 KiB L1d, 1 MiB L2), commit e3f3b5b, over 256 KiB segments: the 132,611 medium primes
// (262144 to 2097152) cost 2.3 ns per multiple, 5.7 ns per prime and segment (0.75 ms a segment),
// against 8.0 ns per multiple crossed a cycle at a time as small primes are and 6.8 ns per prime
// and segment from buckets. Above eight times the segment's length, where a prime misses most
// segments, the visits dominate: 2.7 ns per prime and segment for 0.125 to 1 multiple against 0.92
// from buckets, which is where those (large_primes.cpp) take over.
// Each prime's remainder of the usual gap lives in a list of its own, which only jumps read: the
// crossing loop then reads and writes 8 bytes a prime, not 12, and takes 0.97x the time (the
// primes from a quarter of the segment to its length, MediumPrimes/2/8, medians of ten interleaved
// pairs). Eight lists, one per residue class, with each class's masks and carries constants in its
// loop, measured no faster (1.02x), and a loop entering an unrolled cycle at the k-th multiple
// slower wherever a prime has fewer than eight multiples a segment (1.2x at 2/8, 1.9x at 8/64): the
// entry is a jump to one of eight places, taken at random.
#include "sieve/medium_primes.hpp"

#include "sieve/wheel.hpp"

namespace primes {

void MediumPrimes::add(std::uint64_t p, std::uint64_t first, std::uint64_t skip) {
  const wheel::PackedPrime prime(p);
  const wheel::Place place = wheel::first_place(p, first);
  primes_.push_back(
      {prime, {static_cast<std::uint64_t>(wheel::byte_of(prime.a(), prime.i(), place)), place.k}});
  skips_.push_back(static_cast<std::uint32_t>(skip));
}

void MediumPrimes::cross_off(Segment segment) {
  const auto end = static_cast<std::uint32_t>(segment.length);
  for (Prime& prime : primes_) {
    const std::uint32_t a = prime.prime.a();
    const std::uint32_t i = prime.prime.i();
    std::uint32_t at = prime.next.byte();
    std::uint32_t k = prime.next.k();
    while (at < end) wheel::cross_and_step(segment.bits, a, i, at, k);
    prime.next = {at - end, k};
  }
}

void MediumPrimes::jump(std::uint64_t gap, bool usual) {
  for (std::size_t n = 0; n < primes_.size(); ++n) {
    Prime& prime = primes_[n];
    const std::int64_t a = prime.prime.a();
    const std::uint32_t i = prime.prime.i();
    const wheel::Place place =
        wheel::after_gap(a, i, wheel::place_of(a, i, prime.next.byte(), prime.next.k()), gap,
                         wheel::skip_for(a, i, gap, usual, skips_[n]));
    prime.next = {static_cast<std::uint64_t>(wheel::byte_of(a, i, place)), place.k};
  }
}

}  // namespace primes
