// The primes the sieve crosses off with, made in increasing order as the listing reaches them, so
// that a run holds only the sieving primes up to the square root of how far it has got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace primes {

class SievingPrimes {
 public:
  // Makes the odd primes up to `limit` (at most 2^32), one call of next() at a time.
  explicit SievingPrimes(std::uint64_t limit);

  // The next odd prime, or 0 once every prime up to the limit has been given.
  std::uint32_t next();

  // The most memory one holds, whatever its limit.
  static std::size_t footprint_bytes();

 private:
  void sieve_window();

  std::uint64_t limit_;
  std::vector<std::uint32_t> small_;  // the primes of the first window, which sieve all the others
  std::vector<std::uint8_t> window_;  // byte i stands for the odd integer low_ + 2i
  std::uint64_t low_ = 1;             // the odd integer of window_[0]
  std::size_t next_ = 0;              // the byte of window_ to look at next
};

}  // namespace primes
