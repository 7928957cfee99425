// The sieve: which integers of a stretch of the wheel bitmap are primes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/cache_sizes.hpp"
#include "sieve/large_primes.hpp"
#include "sieve/medium_primes.hpp"
#include "sieve/sieving_primes.hpp"
#include "sieve/small_primes.hpp"

namespace primes {

// How a sieve cuts its work, in wheel bytes (30 integers each): see sieve.cpp.
struct SieveSizes {
  std::size_t segment_bytes;    // what one call sieves: a power of two from 8 to 2^20
  std::size_t block_bytes;      // a power of two from 8 to segment_bytes: the smallest primes
                                // (with AVX-512 the medium ones too) work one block at a time,
                                // while it is in L1
  std::uint64_t blocked_up_to;  // the smallest primes, up to this, work a block at a time: a
                                // quarter of block_bytes, an eighth where the medium primes
                                // cross off block by block (sieve.cpp); at most block_bytes
  std::uint64_t small_up_to;    // primes from there up to this are small, crossed off whole cycles
                                // at a time over the segment; at most 2^26
  std::uint64_t medium_up_to;   // then medium ones, a multiple at a time, up to this, at least
                                // small_up_to and at most 8 * segment_bytes; large ones beyond

  // The sizes for segments of `segment_bytes`, with the boundaries sieve_sizes_for would give.
  static SieveSizes for_segment(std::size_t segment_bytes);

  bool operator==(const SieveSizes&) const = default;
};

// The sizes that sieve fastest on a processor with these caches. Where this processor's medium
// primes cross off block by block (medium_cross.hpp), no prime is small: small_up_to is then
// blocked_up_to.
SieveSizes sieve_sizes_for(const CacheSizes& caches);

class Sieve {
 public:
  // The segment length of the sizes for the fallback caches (7864320 integers).
  static constexpr std::size_t default_segment_bytes = 256 * 1024;

  // A sieve for the integers up to `last`, cutting its work by `sizes`. `usual_gap` is the gap in
  // bytes its caller usually leaves between one run of consecutive segments and the next (a
  // thread's share of other threads' work): crossing it then takes no division.
  Sieve(std::uint64_t last, const SieveSizes& sizes, std::uint64_t usual_gap = 0);

  // The same with SieveSizes::for_segment(segment_bytes).
  explicit Sieve(std::uint64_t last, std::size_t segment_bytes = default_segment_bytes,
                 std::uint64_t usual_gap = 0);

  // The most memory a sieve up to `last` with `sizes` holds at any time, bitmap included (the
  // first overload of sieve() makes it): what a team can plan by under a memory limit.
  static std::size_t footprint_bytes(std::uint64_t last, const SieveSizes& sizes);

  // Takes now all the memory the sieving primes will need for segments up to `up_to` (the whole
  // run by default), so that no call of sieve() below it asks for more; without it they take
  // room for those up to 2^16 (all of them up to 2^32) and grow as far ranges need. The first
  // overload of sieve() still makes its bitmap on its first call.
  void reserve_whole_run(std::uint64_t up_to = ~std::uint64_t{0});

  std::size_t segment_bytes() const { return sizes_.segment_bytes; }
  const SieveSizes& sizes() const { return sizes_; }

  // Sieves the segment of wheel bytes [first_byte, first_byte + segment_bytes()), cut short at
  // `last`. Calls must come in increasing order of first_byte, each at least a segment after the
  // one before; gaps between them are fine. The result has a bit set (see
  // wheel.hpp) for each prime above 5 and not above `last` in the segment, and is padded with zero
  // bytes to a whole number of 64-bit words.
  std::span<const std::uint8_t> sieve(std::uint64_t first_byte);

  // The same into `bits`, which has room for segment_bytes() + 8 bytes.
  std::span<const std::uint8_t> sieve(std::uint64_t first_byte, std::uint8_t* bits);

 private:
  std::uint64_t last_;
  SieveSizes sizes_;
  std::uint64_t usual_gap_;
  SievingPrimes source_;
  std::uint64_t pending_;  // the next prime from source_ that does not sieve yet, or 0
  SmallPrimes blocked_;    // the small primes up to sizes_.blocked_up_to, a block at a time
  SmallPrimes small_;      // the rest
  MediumPrimes medium_;
  LargePrimes large_;
  std::uint64_t next_byte_ = 0;     // where the segment after the last one sieved begins
  std::vector<std::uint8_t> bits_;  // the first overload's, made when it is first called
};

}  // namespace primes
