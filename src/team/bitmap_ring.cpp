// A bitmap's references count its pieces still to format and its readers. A reader takes one only
// while the count is above 0, then checks the segment: publish() stores the segment before the
// count (with release), so a reader whose increment reads a count from a publication sees that
// publication's segment, or a later one's none; and the owner clears the segment only once it has
// read the count at 0 (with acquire), after every reader's release. So a bitmap is sieved into
// only while nobody reads it, and a reader never formats from a bitmap it has mistaken for
// another. Finding a segment's bitmap takes one look at its index entry, where the team once
// scanned every thread's bitmaps.
#include "team/bitmap_ring.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

namespace primes {

BitmapRing::BitmapRing(std::size_t bitmaps)
    : count_(bitmaps),
      bitmaps_(new Bitmap[bitmaps]),
      mask_(std::bit_ceil(std::max<std::size_t>(16 * bitmaps, 64)) - 1),
      index_(new std::atomic<Bitmap*>[mask_ + 1]) {
  for (std::size_t i = 0; i <= mask_; ++i) index_[i].store(nullptr, std::memory_order_relaxed);
}

void BitmapRing::begin_sieving(Bitmap& bitmap) {
  // Sieved into only with no reader and no piece left to format.
  assert(bitmap.free());
  bitmap.segment.store(Bitmap::none, std::memory_order_relaxed);
}

void BitmapRing::publish(Bitmap& bitmap, std::uint64_t segment, std::uint32_t pieces) {
  assert(bitmap.free() && pieces > 0);
  std::atomic<Bitmap*>& slot = index_[segment & mask_];
  // The entry's previous bitmap holds an earlier segment, if one of this entry: a later one's is
  // never overwritten. It may still be read: a thread stopped while formatting a piece that
  // another has since formatted again holds its bitmap for as long as it is stopped, while the
  // list goes on a window and more (on 2 busy cores, with 16 KiB segments, it did).
  [[maybe_unused]] const Bitmap* const previous = slot.load(std::memory_order_relaxed);
  assert(!previous || previous == &bitmap || previous->free() ||
         previous->segment.load() <= segment ||
         (previous->segment.load() & mask_) != (segment & mask_));
  bitmap.segment.store(segment, std::memory_order_relaxed);
  bitmap.references.store(pieces, std::memory_order_release);
  slot.store(&bitmap, std::memory_order_release);
}

Bitmap* BitmapRing::acquire(std::uint64_t segment) {
  Bitmap* const bitmap = index_[segment & mask_].load(std::memory_order_acquire);
  if (!bitmap) return nullptr;
  std::uint32_t references = bitmap->references.load(std::memory_order_relaxed);
  do {
    if (references == 0) return nullptr;
  } while (!bitmap->references.compare_exchange_weak(references, references + 1,
                                                     std::memory_order_acquire));
  if (bitmap->segment.load(std::memory_order_relaxed) == segment) return bitmap;
  release(*bitmap);
  return nullptr;
}

void BitmapRing::release(Bitmap& bitmap) {
  const std::uint32_t before = bitmap.references.fetch_sub(1, std::memory_order_acq_rel);
  assert(before > 0);  // no count goes below zero
  if (before == 1) bitmap.owner->ring();
}

}  // namespace primes
