// The sieve: which integers of a stretch of the wheel bitmap are primes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sieving_primes.hpp"

namespace primes {

class Sieve {
 public:
  // The most wheel bytes one segment may have, 128 KiB (3932160 integers), and the least a
  // listing uses, 32 KiB: the longer the segment, the less each sieving prime costs per integer.
  static constexpr std::size_t max_segment_bytes = 128 * 1024;
  static constexpr std::size_t min_segment_bytes = 32 * 1024;

  // A sieve for the integers up to `last`.
  explicit Sieve(std::uint64_t last);

  // Sieves the wheel bytes [first_byte, first_byte + length), length at most max_segment_bytes.
  // Calls must come in increasing order of first_byte without overlapping; gaps between them are
  // fine. The result has a bit set (see wheel.hpp) for each prime above 5 and not above `last` in
  // the segment, and is padded with zero bytes to a whole number of 64-bit words.
  std::span<const std::uint8_t> sieve(std::uint64_t first_byte, std::size_t length);

 private:
  struct SievingPrime {
    std::uint64_t cycle;  // the byte p*m where the next cycle of p's multiples p*(30m + r) starts
    std::uint32_t quotient;  // p / 30
    std::uint32_t bit;       // the wheel bit of p % 30
  };

  static void cross_off(SievingPrime& prime, std::uint8_t* bits, std::int64_t length,
                        std::uint64_t first_byte);

  std::uint64_t last_;
  SievingPrimes source_;
  std::uint64_t pending_;  // the next prime from source_ that does not sieve yet, or 0
  std::vector<SievingPrime> primes_;
  std::vector<std::uint8_t> bits_;
};

}  // namespace primes
