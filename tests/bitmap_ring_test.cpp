// The ring of bitmaps: found by segment, kept while read, free again once every piece and reader
// has let go.
#include "team/bitmap_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace primes {
namespace {

// A ring of `count` bitmaps of `bytes` bytes, all owned by `bell`.
struct Ring {
  Ring(std::size_t count, std::size_t bytes) : ring(count) {
    for (std::size_t b = 0; b < count; ++b) {
      ring[b].bits.reset(new std::uint8_t[bytes]);
      ring[b].owner = &bell;
    }
  }
  Doorbell bell;
  BitmapRing ring;
};

// A published bitmap is found by its segment alone, and by no other that shares its index entry;
// its pieces and readers each hold it, and the last to let go frees it and rings its owner.
TEST(BitmapRing, HeldByItsPiecesAndReadersUntilTheLastLetsGo) {
  Ring r(2, 64);
  Bitmap& bitmap = r.ring[1];
  EXPECT_EQ(r.ring.acquire(7), nullptr);  // nothing sieved yet
  r.ring.begin_sieving(bitmap);
  r.ring.publish(bitmap, 7, 2);
  EXPECT_FALSE(bitmap.free());
  Bitmap* const reader = r.ring.acquire(7);
  EXPECT_EQ(reader, &bitmap);
  EXPECT_EQ(r.ring.acquire(8), nullptr);
  EXPECT_EQ(r.ring.acquire(7 + 1024), nullptr);  // a segment its entry may also stand for
  const std::uint32_t seen = r.bell.seen();
  BitmapRing::release(bitmap);  // the first piece formatted
  BitmapRing::release(bitmap);  // the second
  EXPECT_FALSE(bitmap.free());  // the reader still holds it
  EXPECT_EQ(r.bell.seen(), seen);
  BitmapRing::release(*reader);
  EXPECT_TRUE(bitmap.free());
  EXPECT_NE(r.bell.seen(), seen);         // its owner heard
  EXPECT_EQ(r.ring.acquire(7), nullptr);  // free: no longer found
}

// A reader stopped long enough for the list to go a window on, its piece formatted again by
// another thread meanwhile, holds its bitmap still: the entry goes to the later segment, and the
// stale bitmap is freed once the reader lets go.
TEST(BitmapRing, AStaleReaderKeepsItsBitmapWhileALaterSegmentTakesTheEntry) {
  Ring r(2, 64);
  r.ring.begin_sieving(r.ring[0]);
  r.ring.publish(r.ring[0], 5, 1);
  Bitmap* const stale = r.ring.acquire(5);
  ASSERT_EQ(stale, &r.ring[0]);
  BitmapRing::release(r.ring[0]);        // its one piece, formatted again by another thread
  const std::uint64_t later = 5 + 4096;  // the same entry, however large the window
  r.ring.begin_sieving(r.ring[1]);
  r.ring.publish(r.ring[1], later, 1);
  EXPECT_EQ(r.ring.acquire(5), nullptr);
  Bitmap* const reader = r.ring.acquire(later);
  EXPECT_EQ(reader, &r.ring[1]);
  EXPECT_FALSE(stale->free());
  BitmapRing::release(*stale);
  EXPECT_TRUE(stale->free());
  if (reader) BitmapRing::release(*reader);
}

// An owner sieving segment after segment into two bitmaps while two readers format the two
// pieces of each: every reader finds each segment's bitmap holding that segment's bits, never
// another's (a bitmap sieved into while read would show a later segment's).
TEST(BitmapRing, AReaderNeverSeesABitmapSievedIntoAgain) {
  constexpr std::uint64_t segments = 20000;
  constexpr std::size_t bytes = 256;
  Ring r(2, bytes);
  std::atomic<std::uint64_t> torn{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      for (std::uint64_t s = 0; s < segments; ++s) {
        Bitmap* bitmap = nullptr;
        while (!(bitmap = r.ring.acquire(s))) std::this_thread::yield();
        for (std::size_t i = 0; i < bytes; ++i) {
          if (bitmap->bits[i] != static_cast<std::uint8_t>(s)) torn.fetch_add(1);
        }
        BitmapRing::release(*bitmap);  // this reading's
        BitmapRing::release(*bitmap);  // this reader's piece, formatted
      }
    });
  }
  for (std::uint64_t s = 0; s < segments; ++s) {
    Bitmap& bitmap = r.ring[s % 2];
    while (!bitmap.free()) std::this_thread::yield();
    r.ring.begin_sieving(bitmap);
    for (std::size_t i = 0; i < bytes; ++i) bitmap.bits[i] = static_cast<std::uint8_t>(s);
    r.ring.publish(bitmap, s, 2);
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_TRUE(r.ring[0].free() && r.ring[1].free());
}

}  // namespace
}  // namespace primes
