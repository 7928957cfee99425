// Large primes, above eight times the segment's length, have fewer than one multiple in a
// segment on average, so visiting each of them in every segment would cost more than their
// crossing off. Instead each waits in the bucket of the segment where its next multiple falls:
// a segment takes only the primes that hit it, and files each under the segment of its next
// multiple. The buckets form a ring as long as the farthest a multiple can be ahead (p/5 bytes
// for the largest prime), so a prime costs nothing in the segments it misses.
// Measured by bench/sieving_primes_bench.cpp on one core of the EPYC the README names, with
// 256 KiB segments: a multiple costs 9 to 15 ns (the prime is filed anew each time, in a bucket
// that is seldom in cache), but a prime costs only what its multiples do: 0.55 ns per prime and
// segment for the primes from 64 to 512 times the segment's length (one multiple in 32 segments
// on average) against 1.7 ns walked as medium primes; from 8 to 64 times it, 2.7 against 3.3 ns.
// Below 8 times the segment's length, where every segment has multiples, medium primes are
// cheaper (7.8 against 12.4 ns per prime and segment).
#include "large_primes.hpp"

#include <algorithm>
#include <bit>

#include "wheel.hpp"

namespace primes {

void LargePrimes::reach(std::uint64_t ahead) {
  if (ahead < buckets_.size()) return;
  // The current bucket first, then the ones after it in turn, and new ones at the end.
  std::rotate(buckets_.begin(), buckets_.begin() + static_cast<std::ptrdiff_t>(current_),
              buckets_.end());
  current_ = 0;
  buckets_.resize(std::bit_ceil(ahead + 1));
}

void LargePrimes::file(const Prime& prime, std::uint64_t ahead) {
  buckets_[(current_ + ahead) & (buckets_.size() - 1)].push_back(prime);
}

void LargePrimes::add(std::uint64_t p, std::uint64_t first, std::uint64_t skip) {
  const std::uint32_t a = static_cast<std::uint32_t>(p / 30);
  const std::uint32_t i = static_cast<std::uint32_t>(wheel::bit_of(p % 30));
  const wheel::Place place = wheel::first_place(p, first);
  const auto at = static_cast<std::uint64_t>(wheel::byte_of(a, i, place));
  const std::uint64_t in_segment = at & ((std::uint64_t{1} << log2_segment_) - 1);
  // The ring must reach the farthest segment a multiple of p can be filed under: one more than
  // a whole step of up to 6a + 7 bytes past the end of the current one.
  reach(std::max(at >> log2_segment_, 1 + ((6 * std::uint64_t{a} + 7) >> log2_segment_)));
  file({a << 3 | i, static_cast<std::uint32_t>(in_segment << 3 | place.k),
        static_cast<std::uint32_t>(skip)},
       at >> log2_segment_);
}

void LargePrimes::cross_off(std::uint8_t* bits) {
  if (buckets_.empty()) return;
  std::vector<Prime>& bucket = buckets_[current_];
  const std::uint64_t segment = std::uint64_t{1} << log2_segment_;
  // Every prime here moves on to a later segment, so the bucket does not grow while it is read.
  for (const Prime& prime : bucket) {
    const std::uint64_t a = prime.prime >> 3;
    const std::uint32_t i = prime.prime & 7;
    std::uint64_t at = prime.next >> 3;
    std::uint32_t k = prime.next & 7;
    do {
      wheel::cross_and_step(bits, a, i, at, k);
    } while (at < segment);
    file({prime.prime, static_cast<std::uint32_t>((at & (segment - 1)) << 3 | k), prime.skip},
         at >> log2_segment_);
  }
  bucket.clear();
  current_ = (current_ + 1) & (buckets_.size() - 1);
}

void LargePrimes::jump(std::uint64_t gap, bool usual) {
  moving_.clear();
  const std::size_t ring = buckets_.size();
  for (std::size_t j = 0; j < ring; ++j) {
    std::vector<Prime>& bucket = buckets_[(current_ + j) & (ring - 1)];
    for (const Prime& prime : bucket) {
      const std::int64_t a = prime.prime >> 3;
      const std::uint32_t i = prime.prime & 7;
      const std::uint32_t k = prime.next & 7;
      // The next multiple, counted in bytes from the start of the segment after the last one.
      const auto at = static_cast<std::int64_t>((j << log2_segment_) + (prime.next >> 3));
      const wheel::Place place = wheel::after_gap(a, i, wheel::place_of(a, i, at, k), gap,
                                                  wheel::skip_for(a, i, gap, usual, prime.skip));
      moving_.push_back({{prime.prime, place.k, prime.skip},
                         static_cast<std::uint64_t>(wheel::byte_of(a, i, place))});
    }
    bucket.clear();
  }
  current_ = 0;
  const std::uint64_t segment = std::uint64_t{1} << log2_segment_;
  for (Moving& moving : moving_) {
    moving.prime.next |= static_cast<std::uint32_t>((moving.at & (segment - 1)) << 3);
    file(moving.prime, moving.at >> log2_segment_);
  }
}

}  // namespace primes
