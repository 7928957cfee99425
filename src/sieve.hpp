// The sieve: which integers of a stretch of the wheel bitmap are primes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "large_primes.hpp"
#include "medium_primes.hpp"
#include "sieving_primes.hpp"
#include "small_primes.hpp"

namespace primes {

class Sieve {
 public:
  // The segment length that sieves fastest, in wheel bytes (7864320 integers): see sieve.cpp.
  static constexpr std::size_t default_segment_bytes = 256 * 1024;

  // A sieve for the integers up to `last`, in segments of `segment_bytes`, a power of two from 8
  // to 2^20. `usual_gap` is the gap in bytes its caller usually leaves between one run of
  // consecutive segments and the next (a thread's share of other threads' work): crossing it
  // then takes no division.
  explicit Sieve(std::uint64_t last, std::size_t segment_bytes = default_segment_bytes,
                 std::uint64_t usual_gap = 0);

  std::size_t segment_bytes() const { return segment_bytes_; }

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
  std::size_t segment_bytes_;
  std::uint64_t usual_gap_;
  SievingPrimes source_;
  std::uint64_t pending_;  // the next prime from source_ that does not sieve yet, or 0
  SmallPrimes small_;
  MediumPrimes medium_;
  LargePrimes large_;
  std::uint64_t next_byte_ = 0;     // where the segment after the last one sieved begins
  std::vector<std::uint8_t> bits_;  // the first overload's, made when it is first called
};

}  // namespace primes
