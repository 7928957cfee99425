// The sieving primes with many multiples in each segment, crossed off a whole cycle at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sieve/sieving_kind.hpp"
#include "sieve/wheel.hpp"

namespace primes {

class SmallPrimes {
 public:
  // The primes up to `sevens_up_to` leave out the multiples the presieve crossed off as multiples
  // of 7, in every cycle they cross off whole.
  explicit SmallPrimes(std::uint64_t sevens_up_to = 0) : sevens_up_to_(sevens_up_to) {}

  // Room for `count` primes before any more memory is needed.
  void reserve(std::size_t count) {
    primes_.reserve(count);
    skips_.reserve(count);
    if (sevens_up_to_ > 0) phases_.reserve(count);
  }

  // Adds the prime p, above the presieved ones, to start crossing off in the segment beginning at
  // wheel byte `first`; `skip` is the usual gap between segments modulo p (see after_gap in
  // wheel.hpp).
  void add(std::uint64_t p, std::uint64_t first, std::uint64_t skip);

  // Crosses off every multiple in `segment`; the next one is then the stretch right after it.
  void cross_off(Segment segment);

  // The same for a block with blocks of the same bitmap before and after it, each at least as
  // long as the largest prime here: it may AND up to that many bytes before the block (clearing
  // again only bits already cleared there) and after it, in the next block, which must be
  // presieved already: the cycles it finishes there are done, and the next block starts after
  // them. No checks at either end.
  void cross_off_inner(Segment block);

  // The next segment starts `gap` bytes after the one right after the last, and that gap is the
  // usual one when `usual` is set.
  void jump(std::uint64_t gap, bool usual);

 private:
  // cross_off, or cross_off_inner when `Inner`.
  template <bool Inner>
  void cross_all(Segment segment);

  struct Prime {
    std::uint32_t a;     // p / 30; p % 30 is the residue of the prime's class
    std::int32_t cycle;  // the first cycle not finished, from the start of the next segment
  };
  // The primes by residue class, in sixteen runs one after the other: first those up to
  // sevens_up_to_, class c's from starts_[c] to starts_[c + 1], then the others, class c's from
  // starts_[8 + c] on (to the end for the last), each run in no particular order.
  std::vector<Prime> primes_;
  std::array<std::size_t, 16> starts_{};
  // Each prime's usual gap modulo p, at the same index, apart from the rest: only jumps read them.
  std::vector<std::uint32_t> skips_;
  // For each of the first eight runs' primes, at the same index, the cycle's place among seven:
  // m % 7 for the cycle of the multiples p * (30m + r) that `cycle` begins.
  std::vector<std::uint8_t> phases_;
  std::uint64_t sevens_up_to_;

  // Where run r ends.
  std::size_t end_of(std::uint32_t r) const { return r == 15 ? primes_.size() : starts_[r + 1]; }
};

}  // namespace primes
