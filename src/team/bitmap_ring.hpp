// The team's sieved segments: every bitmap of every thread, and the spare's, found by segment in
// one step, each kept from being sieved into again while anyone may still read it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "team/doorbell.hpp"

namespace primes {

// One segment's bitmap, sieved into by its owner alone and read by any thread.
struct Bitmap {
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  std::unique_ptr<std::uint8_t[]> bits;
  std::size_t size = 0;       // the bytes sieved, padded to whole words
  Doorbell* owner = nullptr;  // rung when it is free again
  // The segment it holds, or none while it is sieved into.
  std::atomic<std::uint64_t> segment{none};
  // Its pieces not formatted yet, and the threads reading it: free at 0.
  std::atomic<std::uint32_t> references{0};

  bool free() const { return references.load(std::memory_order_acquire) == 0; }
};

class BitmapRing {
 public:
  // Room for `bitmaps` bitmaps; each owner gives its own their bits and its doorbell.
  explicit BitmapRing(std::size_t bitmaps);

  Bitmap& operator[](std::size_t b) { return bitmaps_[b]; }
  std::size_t size() const { return count_; }

  // Before its owner sieves into `bitmap`, which is free: nobody reads it from here on.
  void begin_sieving(Bitmap& bitmap);
  // Once `segment` is sieved into `bitmap`, with `pieces` pieces to format: any thread may find it
  // from here on, until its last piece is formatted.
  void publish(Bitmap& bitmap, std::uint64_t segment, std::uint32_t pieces);

  // The bitmap that holds `segment`, with a reference taken, or none (not sieved yet, or not
  // held any more). Each reference is given back with release().
  Bitmap* acquire(std::uint64_t segment);
  // Gives back a reference: one acquire()'s, or one piece's once that piece is formatted. At 0
  // the owner may sieve into it again, and hears so.
  static void release(Bitmap& bitmap);

 private:
  const std::size_t count_;
  const std::unique_ptr<Bitmap[]> bitmaps_;
  // The bitmap published last for each segment, at segment % the window: more entries than
  // segments can be sieved and not formatted at once.
  const std::size_t mask_;
  const std::unique_ptr<std::atomic<Bitmap*>[]> index_;
};

}  // namespace primes
