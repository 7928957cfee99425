// Medium primes, from where the small ones end to eight times the segment's length, have from 32
// multiples down to one in a segment (with AVX-512, where they start right above the blocked
// ones, up to hundreds): too few for the eight-at-a-time cycles of small primes to pay for their
// set-up and bounds checks, 8.0 ns a multiple against 2.3 walked for the primes from the
// segment's length to eight times it (Zen 5, at e3f3b5b). Each keeps the byte of its next
// multiple and which of the wheel's eight steps comes next, and walks: one AND and one add from a
// table per multiple. Above eight times the segment, where a prime misses most segments, the
// large primes' buckets take over (large_primes.cpp). Each prime's remainder of the usual gap
// lives apart, read only by jumps, so the walk reads and writes 8 bytes a prime, not 12 (0.97x
// the time, 2824027).
//
// Those below the segment's length, with eight multiples or more in it, walk unrolled: a visit
// first works out the eight steps in the order the walk takes them from its next multiple, each
// into a register, and turns the eight masks, packed in a word, to match; a multiple then costs
// an AND, a rotate, an add and a compare, not two table loads and a multiply as well. Against the
// table walk, 0.73x the time from a quarter of the segment to half of it, but 1.16x and more
// above the segment's length, where fewer multiples share the set-up, so those keep the table
// walk (Zen 5, 2d8c656). The set-up reads the steps from tables of a cycle's steps laid out
// twice, from the k-th entry on, with no index to wrap: 0.956x the time of each step looked up
// at (k + j) mod 8 for the primes from a quarter of the segment to its length (Zen 3, against
// 115c3b6). The walk costs what its reads of L2 do: reading the bytes it crosses,
// and no more, takes as long (34cc05c). So prefetching, branch-free last multiples, several
// primes walked side by side and larger pages measured no faster (d0de00d; the figures are in
// doc/measurements.md).
//
// What the walk can't change is that a multiple lands anywhere in a segment that only L2 holds.
// So where the processor has AVX-512, the primes cross off one L1-sized block at a time instead
// (medium_cross_avx512.cpp): each block takes every prime in turn, sixteen to a vector, which
// finds its multiples there, and those are crossed off in L1: 0.69x the walk's time for the
// primes from a quarter of the segment to its length, `primes 1e11` 0.92x on 4 cores (Zen 5,
// 34cc05c). Without AVX-512 the walk stays: the same crossing eight primes to a vector with AVX2
// (each vector of one residue class, to look its masks up with one permutation; the live lanes
// packed through a table of permutations) took 1.48x the walk's time for the primes from an
// eighth of the segment to its length (Zen 3, dc28a04). Crossing off the buffered words alone
// took half the walk's time a multiple there, and the vectors' steps and packing as much again.
#include "sieve/medium_primes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

#include "machine/vector_path.hpp"
#include "sieve/medium_cross.hpp"
#include "sieve/wheel.hpp"

namespace primes {

void MediumPrimes::add(std::uint64_t p, std::uint64_t first, std::uint64_t skip) {
  assert(primes_.empty() || primes_.back().prime.p() < p);
  const wheel::PackedPrime prime(p);
  const wheel::Place place = wheel::first_place(p, first);
  primes_.push_back(
      {prime, {static_cast<std::uint64_t>(wheel::byte_of(prime.a(), prime.i(), place)), place.k}});
  skips_.push_back(static_cast<std::uint32_t>(skip));
}

namespace {

// The eight masks of class i packed in a word, byte k the mask of the k-th multiple of a cycle.
constexpr auto packed_masks = [] {
  std::array<std::uint64_t, 8> table{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    for (std::uint32_t k = 0; k < 8; ++k) table[i] |= std::uint64_t{wheel::mask[i][k]} << (8 * k);
  }
  return table;
}();

// A cycle's eight values twice over, so that the eight from the k-th on lie at k to k + 7.
constexpr std::array<std::uint32_t, 16> twice(const std::array<std::uint32_t, 8>& cycle) {
  std::array<std::uint32_t, 16> table{};
  for (std::uint32_t k = 0; k < 16; ++k) table[k] = cycle[k & 7];
  return table;
}

// The steps of wheel.hpp so laid out: a * steps_a_twice[k] + steps_carry_twice[i][k].
constexpr auto steps_a_twice = twice(wheel::step_a);
constexpr auto steps_carry_twice = [] {
  std::array<std::array<std::uint32_t, 16>, 8> table{};
  for (std::uint32_t i = 0; i < 8; ++i) table[i] = twice(wheel::step_carry[i]);
  return table;
}();

// Crosses off the multiples of a prime of class i in [at, end), at >= end the first one past,
// starting from the k-th of its cycle: the eight steps in the order it takes them, each a
// register, and the eight masks a byte each of a word that turns by a byte a step. Returns how
// many steps it took.
std::uint32_t walk_unrolled(std::uint8_t* bits, std::uint32_t& at, std::uint32_t end,
                            std::uint32_t a, std::uint32_t i, std::uint32_t k) {
  std::uint32_t steps[8];
  const std::uint32_t* step_a = steps_a_twice.data() + k;
  const std::uint32_t* step_carry = steps_carry_twice[i].data() + k;
#pragma GCC unroll 8
  for (std::uint32_t j = 0; j < 8; ++j) steps[j] = a * step_a[j] + step_carry[j];
  std::uint64_t masks = std::rotr(packed_masks[i], static_cast<int>(8 * k));
  for (std::uint32_t taken = 1;; taken += 8) {
#pragma GCC unroll 8
    for (std::uint32_t j = 0; j < 8; ++j) {
      bits[at] &= static_cast<std::uint8_t>(masks);
      masks = std::rotr(masks, 8);
      at += steps[j];
      if (at >= end) return taken + j;
    }
  }
}

}  // namespace

namespace portable {

void cross_medium(std::span<MediumPrime> primes, Segment segment) {
  const auto end = static_cast<std::uint32_t>(segment.length);
  // The primes below the segment's length, with eight multiples or more in it, come first, as
  // primes are added in increasing order.
  const auto many = std::partition_point(primes.begin(), primes.end(),
                                         [end](const MediumPrime& q) { return q.prime.p() < end; });
  for (auto prime = primes.begin(); prime != many; ++prime) {
    std::uint32_t at = prime->next.byte();
    const std::uint32_t k = prime->next.k();
    const std::uint32_t taken =
        at < end ? walk_unrolled(segment.bits, at, end, prime->prime.a(), prime->prime.i(), k) : 0;
    prime->next = {at - end, (k + taken) & 7};
  }
  for (auto prime = many; prime != primes.end(); ++prime) {
    const std::uint32_t a = prime->prime.a();
    const std::uint32_t i = prime->prime.i();
    std::uint32_t at = prime->next.byte();
    std::uint32_t k = prime->next.k();
    while (at < end) wheel::cross_and_step(segment.bits, a, i, at, k);
    prime->next = {at - end, k};
  }
}

}  // namespace portable

namespace {

// Whether the processor runs `path`'s crossing. The avx2 path is the portable walk, which runs
// everywhere: a build forced to it walks, as a processor without AVX-512 does.
bool cross_runs_here(VectorPath path) {
  return path != VectorPath::avx512 || avx512::cross_runs_here();
}

}  // namespace

bool medium_crosses_in_blocks() {
  static const bool blocks = choose_vector_path(cross_runs_here) == VectorPath::avx512;
  return blocks;
}

void cross_medium(std::span<MediumPrime> primes, Segment segment, std::size_t block) {
  if (medium_crosses_in_blocks()) {
    avx512::cross_medium(primes, segment, block);
  } else {
    portable::cross_medium(primes, segment);
  }
}

void MediumPrimes::cross_off(Segment segment) {
  cross_medium(primes_, segment, block_);
}

void MediumPrimes::jump(std::uint64_t gap, bool usual) {
  jump_medium(primes_, skips_, gap, usual);
}

}  // namespace primes
