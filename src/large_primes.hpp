// The sieving primes with fewer than one multiple in each segment, kept in buckets: each waits in
// the list of the segment where its next multiple falls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace primes {

class LargePrimes {
 public:
  // For segments of 2^log2_segment bytes.
  explicit LargePrimes(unsigned log2_segment) : log2_segment_(log2_segment) {}

  // Adds the prime p, below 2^32, to start crossing off in the segment beginning at wheel byte
  // `first`; `skip` is the usual gap between segments modulo p.
  void add(std::uint64_t p, std::uint64_t first, std::uint64_t skip);

  // Crosses off the multiples in the current segment at `bits`, which has room for a whole
  // segment even when fewer bytes count; the next segment is then the one right after it.
  void cross_off(std::uint8_t* bits);

  // The next segment starts `gap` bytes after the one right after the last, and that gap is the
  // usual one when `usual` is set.
  void jump(std::uint64_t gap, bool usual);

 private:
  struct Prime {
    std::uint32_t prime;  // p / 30 << 3, and the wheel bit of p % 30
    std::uint32_t next;   // the byte of the next multiple in its segment << 3, and which
                          // multiple of its cycle it is
    std::uint32_t skip;
  };

  // Makes the ring long enough to file a prime `ahead` segments past the current one.
  void reach(std::uint64_t ahead);

  // Files `prime` under the segment `ahead` segments past the current one.
  void file(const Prime& prime, std::uint64_t ahead);

  unsigned log2_segment_;
  std::vector<std::vector<Prime>> buckets_;  // a ring, one for each segment ahead
  std::size_t current_ = 0;                  // the bucket of the current segment
  struct Moving {
    Prime prime;
    std::uint64_t at;  // the byte of its next multiple, from the start of the next segment
  };
  std::vector<Moving> moving_;  // the primes on their way across a gap
};

}  // namespace primes
