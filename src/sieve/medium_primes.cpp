// Medium primes, from a quarter of the segment's length to eight times it, have from 32 multiples
// down to one in a segment: too few for the eight-at-a-time cycles of small primes to pay for
// their set-up and bounds checks. Each keeps the byte of its next multiple and which of the
// wheel's eight steps comes next, and walks: one AND and one add from a table per multiple.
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
// Those below the segment's length, with eight multiples or more in it, walk unrolled instead, with
// no such jump: a visit first works out the eight steps in the order the walk takes them from its
// next multiple, each into a register, and turns the eight masks, packed in a word, to match; a
// multiple then costs an AND, a rotate, an add and a compare, not two table loads and a multiply
// as well. Against the table walk (parent 2381f71, MediumPrimes, medians of 8 interleaved pairs):
// 0.73x for the primes from a quarter of the segment to half of it and 0.90x from half to whole,
// but 1.16x and 1.30x from one to one and a half and from there to twice, where the set-up is
// shared by fewer multiples; so the primes above the segment's length keep the table walk. The
// command at 10^11 took 0.93x on 4 cores and 0.96x on 15, and 0.99x at 10^10 (Zen 5).
// The unrolled walk costs what its reads of L2 do: reading the bytes it crosses, and no more,
// took 1.05-1.08 ns a multiple against the walk's 1.00-1.06 (the 16,458 primes from a quarter
// of the segment to its length, near 10^11, 200 segments a run, one core of the EPYC the README
// names, commit cdff016). None of these measured faster, in ns a multiple: a prefetch of each
// multiple one cycle ahead, held inside the segment, 1.24-1.27 (two cycles ahead, 1.06-1.10);
// whole cycles first, then the last multiples without branches, 1.10-1.19; four primes walked
// side by side, 1.05-1.19; the cycle's first multiples from the table, then cycles in one fixed
// order, 1.36-1.38; the bitmap on a 2 MiB page, 0.99-1.03.
// What the walk can't change is that a multiple lands anywhere in a segment that only L2 holds.
// So where the processor has AVX-512, the primes cross off one L1-sized block at a time instead
// (medium_cross_avx512.cpp): each block takes every prime in turn, sixteen to a vector, which
// finds its multiples there, and those are crossed off in L1. Against the walk (parent 267df69,
// medians of 6 interleaved pairs): 0.69x the time of MediumPrimes/2/8 and 0.71x of 8/64, 0.98x of
// 0/8, whose smallest primes are the small ones' and have hundreds of multiples a block; the
// last 64 segments below 10^11, 0.90x; `primes 1e11` 0.92x on 4 cores and 0.93x on 15; and
// 10^10 on one core, where few primes are medium, 1.00x. With one vector at a time and not two,
// whose steps wait on each other's, MediumPrimes/2/8 took 1.22x the time. Blocked so, the medium
// primes start right above the blocked small ones, down from a quarter of the segment (sieve.cpp).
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

// Crosses off the multiples of a prime of class i in [at, end), at >= end the first one past,
// starting from the k-th of its cycle: the eight steps in the order it takes them, each a
// register, and the eight masks a byte each of a word that turns by a byte a step. Returns how
// many steps it took.
std::uint32_t walk_unrolled(std::uint8_t* bits, std::uint32_t& at, std::uint32_t end,
                            std::uint32_t a, std::uint32_t i, std::uint32_t k) {
  std::uint32_t steps[8];
  for (std::uint32_t j = 0; j < 8; ++j) steps[j] = wheel::step(a, i, (k + j) & 7);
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
