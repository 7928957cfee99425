// Large primes, above eight times the segment's length, have fewer than one multiple in a
// segment on average, so visiting each of them in every segment would cost more than their
// crossing off. Instead each waits in the bucket of the segment where its next multiple falls:
// a segment takes only the primes that hit it, and files each under the segment of its next
// multiple. The buckets form a ring as long as the farthest a multiple can be ahead (p/5 bytes
// for the largest prime), so a prime costs nothing in the segments it misses. From eight times
// the segment's length on, a prime in a bucket costs 0.34x a segment what it does walked as a
// medium prime; below it, 1.19x (Zen 5, at e3f3b5b).
//
// A prime takes 12 bytes. The buckets are lists of 8 KiB chunks from one store, each given back
// as soon as it is read, so that buckets don't each keep the room they once needed: with a
// vector a bucket keeping its capacity, a prime took 18 bytes near 10^16 and 55 after a jump,
// which moved every prime through a second copy; with chunks, 12 and at most two partly filled
// chunks a bucket, before and after a jump alike (588aa03).
#include "sieve/large_primes.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace primes {

std::uint64_t LargePrimes::ring_for(std::uint64_t p, unsigned log2_segment) {
  return std::bit_ceil(2 + ((p / 5 + 7) >> log2_segment));
}

std::uint64_t LargePrimes::most_chunks(std::uint64_t count, std::uint64_t ring) {
  // Every bucket may have a chunk partly filled, and in a jump, while the old lists are read
  // (each chunk given back once read), the new lists of every bucket one more; and one is read.
  return (count + chunk_primes - 1) / chunk_primes + 2 * ring + 1;
}

std::size_t LargePrimes::footprint_bytes(std::size_t count, std::uint64_t largest,
                                         unsigned log2_segment) {
  if (count == 0) return 0;
  const std::uint64_t ring = ring_for(largest, log2_segment);
  const std::uint64_t chunks = most_chunks(count, ring);
  return static_cast<std::size_t>(chunks * (sizeof(Chunk) + sizeof(std::unique_ptr<Chunk>)) +
                                  ring * sizeof(Chunk*));
}

void LargePrimes::reserve(std::size_t count, std::uint64_t largest) {
  if (count == 0) return;
  reach(ring_for(largest, log2_segment_) - 1);
  const auto chunks = static_cast<std::size_t>(most_chunks(count, buckets_.size()));
  store_.reserve(chunks);
  while (store_.size() < chunks) {
    store_.push_back(std::make_unique<Chunk>());
    give_back(store_.back().get());
  }
}

LargePrimes::Chunk* LargePrimes::take_chunk() {
  if (free_ == nullptr) {
    store_.push_back(std::make_unique<Chunk>());
    give_back(store_.back().get());
  }
  Chunk* const chunk = free_;
  free_ = chunk->next;
  chunk->count = 0;
  return chunk;
}

void LargePrimes::give_back(Chunk* chunk) {
  chunk->next = free_;
  free_ = chunk;
}

void LargePrimes::reach(std::uint64_t ahead) {
  if (ahead < buckets_.size()) return;
  // The current bucket first, then the ones after it in turn, and new ones at the end.
  std::rotate(buckets_.begin(), buckets_.begin() + static_cast<std::ptrdiff_t>(current_),
              buckets_.end());
  current_ = 0;
  buckets_.resize(std::bit_ceil(ahead + 1), nullptr);
}

void LargePrimes::file(const Prime& prime, std::uint64_t ahead) {
  Chunk*& bucket = buckets_[(current_ + ahead) & (buckets_.size() - 1)];
  if (bucket == nullptr || bucket->count == chunk_primes) {
    Chunk* const chunk = take_chunk();
    chunk->next = bucket;
    bucket = chunk;
  }
  bucket->primes[bucket->count++] = prime;
}

void LargePrimes::add(std::uint64_t p, std::uint64_t first, std::uint64_t skip) {
  const wheel::PackedPrime prime(p);
  const wheel::Place place = wheel::first_place(p, first);
  const auto at = static_cast<std::uint64_t>(wheel::byte_of(prime.a(), prime.i(), place));
  const std::uint64_t in_segment = at & ((std::uint64_t{1} << log2_segment_) - 1);
  // The ring must reach the farthest segment a multiple of p can be filed under: one more than
  // a whole step of up to 6a + 7 bytes past the end of the current one.
  reach(std::max(at >> log2_segment_, 1 + ((6 * std::uint64_t{prime.a()} + 7) >> log2_segment_)));
  file({prime, {in_segment, place.k}, static_cast<std::uint32_t>(skip)}, at >> log2_segment_);
}

void LargePrimes::cross_off(Segment segment) {
  if (buckets_.empty()) return;
  Chunk* chunk = std::exchange(buckets_[current_], nullptr);
  const std::uint64_t length = std::uint64_t{1} << log2_segment_;
  // Every prime here moves on to a later segment, so nothing is filed under this one meanwhile.
  while (chunk != nullptr) {
    for (std::size_t n = 0; n < chunk->count; ++n) {
      const Prime& prime = chunk->primes[n];
      const std::uint64_t a = prime.prime.a();
      const std::uint32_t i = prime.prime.i();
      std::uint64_t at = prime.next.byte();
      std::uint32_t k = prime.next.k();
      do {
        wheel::cross_and_step(segment.bits, a, i, at, k);
      } while (at < length);
      file({prime.prime, {at & (length - 1), k}, prime.skip}, at >> log2_segment_);
    }
    give_back(std::exchange(chunk, chunk->next));
  }
  current_ = (current_ + 1) & (buckets_.size() - 1);
}

void LargePrimes::jump(std::uint64_t gap, bool usual) {
  // Every list is taken out of the ring first, then read chunk by chunk, each prime filed anew
  // and each chunk given back as soon as it is read: no prime is held twice.
  std::vector<Chunk*> ring(buckets_.size(), nullptr);
  for (std::size_t j = 0; j < ring.size(); ++j) {
    ring[j] = std::exchange(buckets_[(current_ + j) & (ring.size() - 1)], nullptr);
  }
  current_ = 0;
  for (std::size_t j = 0; j < ring.size(); ++j) {
    for (Chunk* chunk = ring[j]; chunk != nullptr;) {
      for (std::size_t n = 0; n < chunk->count; ++n) {
        const Prime& prime = chunk->primes[n];
        const std::int64_t a = prime.prime.a();
        const std::uint32_t i = prime.prime.i();
        // The next multiple, counted in bytes from the start of the segment after the last one.
        const auto at = static_cast<std::int64_t>((j << log2_segment_) + prime.next.byte());
        const wheel::Place place =
            wheel::after_gap(a, i, wheel::place_of(a, i, at, prime.next.k()), gap,
                             wheel::skip_for(a, i, gap, usual, prime.skip));
        const auto to = static_cast<std::uint64_t>(wheel::byte_of(a, i, place));
        file({prime.prime, {to & ((std::uint64_t{1} << log2_segment_) - 1), place.k}, prime.skip},
             to >> log2_segment_);
      }
      give_back(std::exchange(chunk, chunk->next));
    }
  }
}

}  // namespace primes
