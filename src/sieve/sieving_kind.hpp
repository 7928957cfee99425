// What the three kinds of sieving prime (small_primes.hpp, medium_primes.hpp, large_primes.hpp)
// have in common, so that the sieve and the micro-benchmarks drive them alike, without virtual
// calls in the loop over segments.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace primes {

// A stretch of the wheel bitmap being sieved: `length` bytes at `bits`.
struct Segment {
  std::uint8_t* bits;
  std::size_t length;
};

// A kind of sieving prime: a set of primes, each with its next multiple counted from the start of
// the stretch to be crossed off next.
//  - add(p, first, skip): takes the prime p to start crossing off in the stretch beginning at wheel
//    byte `first`; `skip` is the usual gap between stretches modulo p (after_gap in wheel.hpp).
//  - cross_off(segment): crosses off every multiple in the stretch; the next one is then the
//    stretch right after it.
//  - jump(gap, usual): the next stretch starts `gap` bytes after the one right after the last, and
//    that gap is the usual one when `usual` is set.
template <class Kind>
concept SievingKind = requires(Kind kind, std::uint64_t n, Segment segment, bool usual) {
  kind.add(n, n, n);
  kind.cross_off(segment);
  kind.jump(n, usual);
};

}  // namespace primes
