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
// The presieve has crossed off every multiple of 7, so of a prime's multiples p*q those with q a
// multiple of 7, 8 of every 56, need no store. The primes up to a bound the sieve sets (a 16th of
// the block for the blocked ones, of the segment for the others: sieve.cpp) leave them out of
// every whole cycle, in a loop of their own seven cycles long (cross_sevens), each prime keeping
// which of the seven its next cycle is; the other primes keep their loop as it compiled before.
// BlockedPrimes from 151 to 1024 took 0.92x the time, from 1024 to 4096 0.97x, SieveSegments to
// 10^10 0.96x (Zen 3, against f432e51). In the loop the others share, the primes up to 512 took
// 0.95x, but the others 1.01-1.02x, as their loop compiled worse (9b8811b); inlined into the loop
// over the primes, the loop of seven spilled the bitmap's address (BlockedPrimes 1.02x).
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

// Whether a cycle of phase F (see cross_sevens) keeps its k-th multiple: whether its cofactor is
// prime to 7.
constexpr bool kept(std::uint32_t f, std::uint32_t k) {
  return (30 * f + wheel::residues[k]) % 7 != 0;
}

// Crosses off the cycle of phase F of a prime of residue class I that begins at `at`, all but the
// multiples whose cofactor is a multiple of 7: one of them, two in phase 3.
template <std::uint32_t I, std::uint32_t F>
[[gnu::always_inline]] inline void cross_sevens_cycle(std::uint8_t* at,
                                                      const std::int64_t (&offset)[8]) {
  constexpr auto& mask = wheel::mask[I];
  if constexpr (kept(F, 0)) at[offset[0]] &= mask[0];
  if constexpr (kept(F, 1)) at[offset[1]] &= mask[1];
  if constexpr (kept(F, 2)) at[offset[2]] &= mask[2];
  if constexpr (kept(F, 3)) at[offset[3]] &= mask[3];
  if constexpr (kept(F, 4)) at[offset[4]] &= mask[4];
  if constexpr (kept(F, 5)) at[offset[5]] &= mask[5];
  if constexpr (kept(F, 6)) at[offset[6]] &= mask[6];
  if constexpr (kept(F, 7)) at[offset[7]] &= mask[7];
}

// One cycle of cross_sevens: crosses off the cycle of phase F at `cycle` and moves on to the next,
// or, where it begins past `limit`, keeps its phase and says the block is done.
template <std::uint32_t I, std::uint32_t F>
[[gnu::always_inline]] inline bool sevens_step(std::uint8_t* bits, std::int64_t& cycle,
                                               std::int64_t limit, std::int64_t p,
                                               const std::int64_t (&offset)[8],
                                               std::uint8_t& phase) {
  if (cycle >= limit) {
    phase = F;
    return false;
  }
  cross_sevens_cycle<I, F>(bits + cycle, offset);
  cycle += p;
  return true;
}

// Crosses off, from the cycle at `cycle` on, the whole cycles of p that begin before `limit` as
// cross_class does, but for the multiples p * q with q a multiple of 7, which the presieve crossed
// off: of the 56 multiples of seven cycles, 48 are left. The cycle of the multiples p * (30m + r)
// has them at the residues r with 30m + r = 0 mod 7, which depend on m % 7, its phase: so the loop
// is seven cycles long, one of each phase, entered at the prime's own, and checks before each
// cycle, as cross_class's loops do. `phase` becomes that of the cycle it stops at. Inlined, so
// that the offsets stay in registers, not read again for every store.
template <std::uint32_t I>
[[gnu::always_inline]] inline std::int64_t cross_sevens(std::int64_t p,
                                                        const std::int64_t (&offset)[8],
                                                        std::int64_t cycle, std::uint8_t& phase,
                                                        std::uint8_t* bits, std::int64_t limit) {
  switch (phase) {
    case 0:
      for (;;) {
        if (!sevens_step<I, 0>(bits, cycle, limit, p, offset, phase)) return cycle;
        [[fallthrough]];
        case 1:
          if (!sevens_step<I, 1>(bits, cycle, limit, p, offset, phase)) return cycle;
          [[fallthrough]];
        case 2:
          if (!sevens_step<I, 2>(bits, cycle, limit, p, offset, phase)) return cycle;
          [[fallthrough]];
        case 3:
          if (!sevens_step<I, 3>(bits, cycle, limit, p, offset, phase)) return cycle;
          [[fallthrough]];
        case 4:
          if (!sevens_step<I, 4>(bits, cycle, limit, p, offset, phase)) return cycle;
          [[fallthrough]];
        case 5:
          if (!sevens_step<I, 5>(bits, cycle, limit, p, offset, phase)) return cycle;
          [[fallthrough]];
        case 6:
          if (!sevens_step<I, 6>(bits, cycle, limit, p, offset, phase)) return cycle;
      }
  }
  return cycle;
}

// Crosses off the multiples of p = 30a + residues[I] in the segment, starting from the cycle that
// begins `cycle` bytes into it, and returns where the first cycle not finished here begins. With
// the residue class fixed at compile time, the eight masks are immediate operands, which leaves
// enough registers for the eight offsets. When `Inner`, the stretch has a block of the same
// segment before and after it and p is at most the block's length, so whole cycles are crossed
// off, running over both ends (see cross_off_inner). When `Sevens`, the whole cycles leave out the
// multiples of 7 (cross_sevens), and `phase` is kept up.
template <std::uint32_t I, bool Inner, bool Sevens>
std::int64_t cross_class(std::int64_t a, std::int64_t cycle, std::uint8_t* phase,
                         std::uint8_t* bits, std::int64_t length) {
  constexpr auto& r = wheel::residues;
  constexpr auto& carry = wheel::carry[I];
  constexpr auto& mask = wheel::mask[I];
  const std::int64_t p = 30 * a + r[I];
  const std::int64_t offset[8] = {a * r[0] + carry[0], a * r[1] + carry[1], a * r[2] + carry[2],
                                  a * r[3] + carry[3], a * r[4] + carry[4], a * r[5] + carry[5],
                                  a * r[6] + carry[6], a * r[7] + carry[7]};
  if constexpr (Inner && Sevens) {
    return cross_sevens<I>(p, offset, cycle, *phase, bits, length - offset[0]);
  } else if constexpr (Inner) {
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
    if constexpr (Sevens) *phase = static_cast<std::uint8_t>(*phase == 6 ? 0 : *phase + 1);
  }
  if constexpr (Sevens) {
    cycle = cross_sevens<I>(p, offset, cycle, *phase, bits, length - offset[7]);
  } else {
    for (const std::int64_t end = length - offset[7]; cycle < end; cycle += p) {
      cross_cycle<I>(bits + cycle, offset);
    }
  }
  for (std::size_t k = 0; k < 8 && cycle + offset[k] < length; ++k)
    bits[cycle + offset[k]] &= mask[k];
  return cycle;
}

// cross_class with `Sevens`, kept a call of its own: inlined into the loop over the primes, its
// offsets and the bitmap's address no longer all fit in registers.
template <std::uint32_t I, bool Inner>
[[gnu::noinline]] std::int64_t cross_class_sevens(std::int64_t a, std::int64_t cycle,
                                                  std::uint8_t* phase, std::uint8_t* bits,
                                                  std::int64_t length) {
  return cross_class<I, Inner, true>(a, cycle, phase, bits, length);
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

// Crosses off the multiples in `segment` of the primes of class I from `first` to `last`; when
// `Sevens`, without the multiples of 7, the primes' phases (see cross_sevens) from `phase` on.
template <std::uint32_t I, bool Inner, bool Sevens, class Prime>
void cross_run(Prime* first, Prime* last, std::uint8_t* phase, Segment segment) {
  const auto length = static_cast<std::int64_t>(segment.length);
  for (Prime* prime = first; prime != last; ++prime) {
    const std::int64_t a = prime->a;
    std::int64_t cycle = prime->cycle;
    if constexpr (Sevens) {
      if (Inner || cycle + a < length) {
        cycle = cross_class_sevens<I, Inner>(a, cycle, phase, segment.bits, length);
      }
    } else if (Inner || cycle + a < length) {
      cycle = cross_class<I, Inner, false>(a, cycle, phase, segment.bits, length);
    }
    if constexpr (Sevens) ++phase;
    prime->cycle = static_cast<std::int32_t>(cycle - length);
  }
}

}  // namespace

template <bool Inner>
void SmallPrimes::cross_all(Segment segment) {
  each_class([&]<std::uint32_t I>() {
    cross_run<I, Inner, true>(primes_.data() + starts_[I], primes_.data() + end_of(I),
                              phases_.data() + starts_[I], segment);
  });
  each_class([&]<std::uint32_t I>() {
    cross_run<I, Inner, false>(primes_.data() + starts_[8 + I], primes_.data() + end_of(8 + I),
                               nullptr, segment);
  });
}

void SmallPrimes::add(std::uint64_t p, std::uint64_t first, std::uint64_t skip) {
  const wheel::Place place = wheel::first_place(p, first);
  const wheel::PackedPrime prime(p);
  const std::uint32_t run = (p <= sevens_up_to_ ? 0 : 8) + prime.i();
  // Room at the end of the run: each later run gives its first prime to its own end.
  std::size_t free = primes_.size();
  primes_.emplace_back();
  skips_.emplace_back();
  if (run < 8) phases_.emplace_back();
  for (std::uint32_t later = 15; later > run; --later) {
    primes_[free] = primes_[starts_[later]];
    skips_[free] = skips_[starts_[later]];
    if (later < 8) phases_[free] = phases_[starts_[later]];
    free = starts_[later]++;
  }
  primes_[free] = {prime.a(), static_cast<std::int32_t>(place.cycle)};
  skips_[free] = static_cast<std::uint32_t>(skip);
  if (run < 8) {
    const std::uint64_t m = (first + static_cast<std::uint64_t>(place.cycle)) / p;
    phases_[free] = static_cast<std::uint8_t>(m % 7);
  }
}

void SmallPrimes::cross_off(Segment segment) {
  cross_all<false>(segment);
}

void SmallPrimes::cross_off_inner(Segment block) {
  cross_all<true>(block);
}

void SmallPrimes::jump(std::uint64_t gap, bool usual) {
  // Moves prime n across the gap and returns by how many cycles.
  const auto move = [&]<std::uint32_t I>(std::size_t n) {
    Prime& prime = primes_[n];
    const std::int64_t a = prime.a;
    const std::int64_t from = prime.cycle;
    const std::uint64_t skip = wheel::skip_for(a, I, gap, usual, skips_[n]);
    prime.cycle = static_cast<std::int32_t>(wheel::after_gap(a, I, {from, 0}, gap, skip).cycle);
    return (gap + static_cast<std::uint64_t>(prime.cycle - from)) /
           static_cast<std::uint64_t>(30 * a + wheel::residues[I]);
  };
  each_class([&]<std::uint32_t I>() {
    // The phases' one division a prime: few primes have one.
    for (std::size_t n = starts_[I], end = end_of(I); n < end; ++n) {
      phases_[n] = static_cast<std::uint8_t>((phases_[n] + move.template operator()<I>(n)) % 7);
    }
    for (std::size_t n = starts_[8 + I], end = end_of(8 + I); n < end; ++n) {
      move.template operator()<I>(n);
    }
  });
}

}  // namespace primes
