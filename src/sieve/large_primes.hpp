// The sieving primes with fewer than one multiple in each segment, kept in buckets: each waits in
// the list of the segment where its next multiple falls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sieve/sieving_kind.hpp"
#include "sieve/wheel.hpp"

namespace primes {

class LargePrimes {
 public:
  // For segments of 2^log2_segment bytes.
  explicit LargePrimes(unsigned log2_segment) : log2_segment_(log2_segment) {}

  // Adds the prime p, below 2^32, to start crossing off in the segment beginning at wheel byte
  // `first`; `skip` is the usual gap between segments modulo p.
  void add(std::uint64_t p, std::uint64_t first, std::uint64_t skip);

  // Crosses off the multiples in `segment`, whose bits have room for a whole segment even when
  // fewer bytes count; the next segment is then the one right after it.
  void cross_off(Segment segment);

  // The next segment starts `gap` bytes after the one right after the last, and that gap is the
  // usual one when `usual` is set.
  void jump(std::uint64_t gap, bool usual);

  // Makes room for `count` primes in all, and for a ring reaching primes up to `largest`, so that
  // adding them takes no more memory.
  void reserve(std::size_t count, std::uint64_t largest);

  // The most memory `count` primes up to `largest` can take, with the ring they need.
  static std::size_t footprint_bytes(std::size_t count, std::uint64_t largest,
                                     unsigned log2_segment);

 private:
  struct Prime {
    wheel::PackedPrime prime;
    wheel::PackedNext next;  // counted from the start of the segment it is filed under
    std::uint32_t skip;
  };

  // Buckets are lists of chunks taken from one store, and a chunk read is given back to it at
  // once: all buckets together hold no more than the primes and a partly filled chunk each (two
  // while a jump files the primes anew).
  static constexpr std::size_t chunk_primes = 680;  // 8 KiB a chunk
  struct Chunk {
    Chunk* next;  // the rest of the bucket
    std::size_t count;
    Prime primes[chunk_primes];
  };

  // The segments ahead a ring needs for primes up to p: one more than a whole step of up to
  // p / 5 bytes past the end of the current one.
  static std::uint64_t ring_for(std::uint64_t p, unsigned log2_segment);

  // The most chunks `count` primes take in a ring of `ring` buckets.
  static std::uint64_t most_chunks(std::uint64_t count, std::uint64_t ring);

  // Makes the ring long enough to file a prime `ahead` segments past the current one.
  void reach(std::uint64_t ahead);

  // Files `prime` under the segment `ahead` segments past the current one.
  void file(const Prime& prime, std::uint64_t ahead);

  Chunk* take_chunk();
  void give_back(Chunk* chunk);

  unsigned log2_segment_;
  std::vector<Chunk*> buckets_;  // a ring, one list for each segment ahead; the last chunk first
  std::size_t current_ = 0;      // the bucket of the current segment
  std::vector<std::unique_ptr<Chunk>> store_;  // every chunk, in a bucket or free
  Chunk* free_ = nullptr;                      // the chunks in no bucket
};

}  // namespace primes
