// The sieving primes with a few multiples in each segment: each walked one multiple at a time, or,
// where the processor has AVX-512, sixteen at a time, block by block (medium_primes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sieve/medium_jump.hpp"
#include "sieve/sieving_kind.hpp"
#include "sieve/wheel.hpp"

namespace primes {

class MediumPrimes {
 public:
  // Primes that may cross off a segment `block` bytes at a time (a power of two, L1-sized).
  explicit MediumPrimes(std::size_t block = 32 * 1024) : block_(block) {}

  // Room for `count` primes before any more memory is needed.
  void reserve(std::size_t count) {
    primes_.reserve(count);
    skips_.reserve(count);
  }

  // Adds the prime p, at most 2^28 and less than 2^26 / 5 segments of bytes, to start crossing off
  // in the segment beginning at wheel byte `first`; `skip` is the usual gap between segments
  // modulo p. Primes come in increasing order.
  void add(std::uint64_t p, std::uint64_t first, std::uint64_t skip);

  // Crosses off every multiple in `segment`; the next one is then the stretch right after it.
  void cross_off(Segment segment);

  // The next segment starts `gap` bytes after the one right after the last, and that gap is the
  // usual one when `usual` is set.
  void jump(std::uint64_t gap, bool usual);

 private:
  using Prime = MediumPrime;
  std::size_t block_;
  std::vector<Prime> primes_;
  // Each prime's usual gap modulo p, apart from the rest: only jumps read them.
  std::vector<std::uint32_t> skips_;
};

}  // namespace primes
