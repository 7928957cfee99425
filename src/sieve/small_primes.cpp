// Small primes have at least eight multiples in every stretch they cross: their multiples p*q for
// q prime to 30 come in cycles of eight, one cycle every p bytes, at offsets fixed for the prime,
// so a whole cycle is eight ANDs with no branch; only the first and last cycles of a stretch need
// bounds checks. Crossed so, a multiple of the primes up to the segment's length costs 0.79x
// what it does walked one multiple at a time, as medium primes are (Zen 5, at e3f3b5b). The sieve
// gives the smallest of them one L1 block at a time, so their crossings hit L1, and the rest the
// whole segment (sieve.cpp says where each boundary lies); where the medium primes cross off
// block by block, with AVX-512, those take the rest instead.
//
// The primes are kept in runs by residue class, each run crossed off by its class's own loop,
// whose masks and carries are then immediate operands. A call through a table of the eight loops,
// one per prime, went to a place that changed at random from one prime to the next: the runs took
// 0.93x its time for the last 64 segments up to 10^10 (Zen 5, 99385ee). Each prime's remainder of
// the usual gap lives apart, read only by jumps, so the crossing loop reads 8 bytes a prime (0.98x
// the time, 2824027). The ends' cycles crossed without a branch, two cycles in each pass of the
// loop and a prefetch of the cycles ahead measured slower (1.02x to 1.08x, 25ff372; the figures
// are in doc/measurements.md).
//
// The blocked primes below an eighth of the block cross an inner block off one half after the
// other, the rest the whole block at once: kept to 16 KiB, the half their many crossings hit
// stays in L1 beside what else is there, and their visits cost little. Against whole blocks,
// halves below a sixteenth took 0.987x the time for the blocked primes (Zen 3, AVX2 path, against
// 11795cf), and below an eighth 0.995x that (0.98x for the primes from 1024 to 4096, ea48125).
// The halves of a block are inner blocks of each other, so the same loop crosses them.
#include "sieve/small_primes.hpp"

#include <array>
#include <utility>

#include "sieve/wheel.hpp"

namespace primes {
namespace {

// Crosses off the eight multiples of a cycle of a prime of residue class I that begins at `at`.
template <std::uint32_t I>
inline void cross_cycle(std::uint8_t* at, const std::int64_t (&offset)[8]) {
  constexpr auto& mask = wheel::mask[I];
  at[offset[0]] &= mask[0];
  at[offset[1]] &= mask[1];
  at[offset[2]] &= mask[2];
  at[offset[3]] &= mask[3];
  at[offset[4]] &= mask[4];
  at[offset[5]] &= mask[5];
  at[offset[6]] &= mask[6];
  at[offset[7]] &= mask[7];
}

// Crosses off the multiples of p = 30a + residues[I] in the segment, starting from the cycle that
// begins `cycle` bytes into it, and returns where the first cycle not finished here begins. With
// the residue class fixed at compile time, the eight masks are immediate operands, which leaves
// enough registers for the eight offsets. When `Inner`, the stretch has a block of the same
// segment before and after it and p is at most the block's length, so whole cycles are crossed
// off, running over both ends (see cross_off_inner).
template <std::uint32_t I, bool Inner>
std::int64_t cross_class(std::int64_t a, std::int64_t cycle, std::uint8_t* bits,
                         std::int64_t length) {
  constexpr auto& r = wheel::residues;
  constexpr auto& carry = wheel::carry[I];
  constexpr auto& mask = wheel::mask[I];
  const std::int64_t p = 30 * a + r[I];
  const std::int64_t offset[8] = {a * r[0] + carry[0], a * r[1] + carry[1], a * r[2] + carry[2],
                                  a * r[3] + carry[3], a * r[4] + carry[4], a * r[5] + carry[5],
                                  a * r[6] + carry[6], a * r[7] + carry[7]};
  if constexpr (Inner) {
    for (; cycle + offset[0] < length; cycle += p) {
      cross_cycle<I>(bits + cycle, offset);
    }
    // What the last cycle crossed off past the end stays crossed off: the next block, already
    // presieved, starts from the cycle after it.
    return cycle;
  }
  if (cycle < 0) {  // a cycle that began in an earlier segment
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t at = cycle + offset[k];
      if (at >= 0 && at < length) bits[at] &= mask[k];
    }
    if (cycle + offset[7] >= length) return cycle;
    cycle += p;
  }
  for (const std::int64_t end = length - offset[7]; cycle < end; cycle += p) {
    cross_cycle<I>(bits + cycle, offset);
  }
  for (std::size_t k = 0; k < 8 && cycle + offset[k] < length; ++k)
    bits[cycle + offset[k]] &= mask[k];
  return cycle;
}

// Calls f.template operator()<I>() for each residue class I, so that each class's loop has its
// masks and carries as constants.
template <class F>
void each_class(F&& f) {
  [&]<std::uint32_t... I>(std::integer_sequence<std::uint32_t, I...>) {
    (f.template operator()<I>(), ...);
  }
  (std::make_integer_sequence<std::uint32_t, 8>{});
}

// Crosses off the multiples in `segment` of the primes of class I from `first` to `last`.
template <std::uint32_t I, bool Inner, class Prime>
void cross_run(Prime* first, Prime* last, Segment segment) {
  const auto length = static_cast<std::int64_t>(segment.length);
  for (Prime* prime = first; prime != last; ++prime) {
    const std::int64_t a = prime->a;
    std::int64_t cycle = prime->cycle;
    if (Inner || cycle + a < length) cycle = cross_class<I, Inner>(a, cycle, segment.bits, length);
    prime->cycle = static_cast<std::int32_t>(cycle - length);
  }
}

}  // namespace

template <bool Inner>
void SmallPrimes::cross_all(Segment segment) {
  const auto cross_runs = [&]<bool In>(std::uint32_t group, Segment piece) {
    each_class([&]<std::uint32_t I>() {
      const std::uint32_t r = 8 * group + I;
      cross_run<I, In>(primes_.data() + starts_[r], primes_.data() + end_of(r), piece);
    });
  };
  if constexpr (Inner) {
    const std::size_t half = segment.length / 2;
    cross_runs.template operator()<true>(0, {segment.bits, half});
    cross_runs.template operator()<true>(0, {segment.bits + half, segment.length - half});
  } else {
    cross_runs.template operator()<false>(0, segment);
  }
  cross_runs.template operator()<Inner>(1, segment);
}

void SmallPrimes::add(std::uint64_t p, std::uint64_t first, std::uint64_t skip) {
  const wheel::Place place = wheel::first_place(p, first);
  const wheel::PackedPrime prime(p);
  const std::uint32_t c = (p < halved_below_ ? 0 : 8) + prime.i();
  // Room at the end of run c: each later run gives its first prime to its own end.
  std::size_t free = primes_.size();
  primes_.emplace_back();
  skips_.emplace_back();
  for (std::uint32_t later = 15; later > c; --later) {
    primes_[free] = primes_[starts_[later]];
    skips_[free] = skips_[starts_[later]];
    free = starts_[later]++;
  }
  primes_[free] = {prime.a(), static_cast<std::int32_t>(place.cycle)};
  skips_[free] = static_cast<std::uint32_t>(skip);
}

void SmallPrimes::cross_off(Segment segment) {
  cross_all<false>(segment);
}

void SmallPrimes::cross_off_inner(Segment block) {
  cross_all<true>(block);
}

void SmallPrimes::jump(std::uint64_t gap, bool usual) {
  each_class([&]<std::uint32_t I>() {
    for (const std::uint32_t r : {I, I + 8}) {
      for (std::size_t n = starts_[r], end = end_of(r); n < end; ++n) {
        Prime& prime = primes_[n];
        const std::int64_t a = prime.a;
        const std::uint64_t skip = wheel::skip_for(a, I, gap, usual, skips_[n]);
        prime.cycle =
            static_cast<std::int32_t>(wheel::after_gap(a, I, {prime.cycle, 0}, gap, skip).cycle);
      }
    }
  });
}

}  // namespace primes
