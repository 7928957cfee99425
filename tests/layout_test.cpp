#include "layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace primes {
namespace {

constexpr std::uint64_t mib = 1 << 20;

// Each promise of a layout holds for bounds from 2 to 2^64 on 1 to 256 threads, with memory to
// spare and with little: the piece a multiple of 8 that divides the segment, counts that end at
// the bound's byte, slots shared evenly, text within its budget, no more threads than segments,
// pages given only by a team large enough.
TEST(Layout, KeepsItsPromisesForEveryBoundAndTeam) {
  const std::uint64_t bounds[] = {
      2,          29,          30,           1000,       1 << 20,
      2147483520, 10000000000, 100000000000, 1ull << 40, std::numeric_limits<std::uint64_t>::max()};
  const MemoryRoom rooms[] = {
      {},                          // no limit
      {.resident = 12 * mib},      // a control group's
      {.address_space = 6 * mib},  // ulimit -v
      {.resident = 64 * mib, .address_space = 9 * mib},
      {.resident = 1 * mib, .address_space = 1 * mib},  // too little for anything
  };
  for (const std::uint64_t last : bounds) {
    for (const unsigned threads : {1u, 2u, 3u, 8u, 15u, 16u, 64u, 256u}) {
      unsigned unlimited_team = 0;
      for (const MemoryRoom& room : rooms) {
        const ListingOptions options{.room = room};
        const Layout layout = plan_listing(last, threads, options);
        const auto where = ::testing::Message()
                           << "last " << last << ", " << threads << " threads, room "
                           << room.resident << "/" << room.address_space;
        EXPECT_GE(layout.team_size, 1u) << where;
        EXPECT_LE(layout.team_size, std::min(threads, 16u)) << where;
        EXPECT_EQ(layout.segment & (layout.segment - 1), 0u) << where;
        EXPECT_EQ(layout.piece % 8, 0u) << where;
        EXPECT_EQ(layout.segment % layout.piece, 0u) << where;
        EXPECT_EQ(layout.slots % layout.team_size, 0u) << where;
        EXPECT_GE(layout.slot_bytes, layout.piece * text_per_byte) << where;
        // The last segment and piece each hold the bound's byte.
        const std::uint64_t last_byte = last / 30;
        for (const auto& [count, bytes] :
             {std::pair{layout.segments, layout.segment}, std::pair{layout.pieces, layout.piece}}) {
          EXPECT_LE((count - 1) * bytes, last_byte) << where << ", " << bytes << " bytes";
          EXPECT_GT(count * bytes, last_byte) << where << ", " << bytes << " bytes";
        }
        EXPECT_EQ(layout.pieces_per_segment * layout.piece, layout.segment) << where;
        EXPECT_LE(layout.team_size, layout.segments) << where;
        if (layout.team_size > 1) {
          EXPECT_GE(layout.slots, 2u * layout.team_size) << where;
          EXPECT_LE(layout.slots * layout.slot_bytes, options.text_bytes) << where;
        }
        if (layout.team_size < give_pages_from) {
          EXPECT_EQ(layout.pages, Output::Pages::copy) << where;
        }
        EXPECT_EQ(layout.reserve_primes, room.limited()) << where;
        // Less room never means more threads.
        if (!room.limited()) unlimited_team = layout.team_size;
        EXPECT_LE(layout.team_size, unlimited_team) << where;
      }
    }
  }
}

// Under a limit the team shrinks rather than outgrow it, one thread at the least.
TEST(Layout, FitsTheTeamToTheRoom) {
  const std::uint64_t last = 10000000000;
  unsigned before = 0;
  for (const std::uint64_t room :
       {2 * mib, 4 * mib, 6 * mib, 8 * mib, 12 * mib, 16 * mib, 24 * mib}) {
    const Layout layout = plan_listing(last, 15, {.room = MemoryRoom{.resident = room}});
    EXPECT_GE(layout.team_size, before) << room;
    before = layout.team_size;
  }
  EXPECT_EQ(plan_listing(last, 15, {.room = MemoryRoom{.resident = 2 * mib}}).team_size, 1u);
  EXPECT_EQ(plan_listing(last, 15, {.room = MemoryRoom{.resident = 24 * mib}}).team_size, 15u);
  EXPECT_EQ(plan_listing(last, 15, {.room = MemoryRoom{}}).team_size, 15u);
}

// A team that copies its text takes the largest piece whose slot fits in a core's L2, from 8 KiB
// to one thread's 64 KiB, as long as each thread keeps two slots of the 6 MiB of text; a team
// that gives a pipe its pages takes 8 KiB.
TEST(Layout, TeamPieceIsTheLargestWhoseSlotFitsInL2) {
  constexpr std::uint64_t kib = 1024;
  const struct {
    CacheSizes caches;
    unsigned threads;
    Output::Pages pages;
    std::uint64_t piece;
  } cases[] = {
      {{32 * kib, 512 * kib}, 2, Output::Pages::either, 16 * kib},  // a slot of 288 KiB
      {{32 * kib, 512 * kib}, 4, Output::Pages::either, 16 * kib},
      {{32 * kib, 256 * kib}, 4, Output::Pages::either, 8 * kib},
      {{32 * kib, 128 * kib}, 2, Output::Pages::either, 8 * kib},  // never below 8 KiB
      {{48 * kib, 1024 * kib}, 5, Output::Pages::either, 32 * kib},
      {{48 * kib, 2048 * kib}, 2, Output::Pages::either, 64 * kib},  // one thread's at most
      {{48 * kib, 2048 * kib}, 4, Output::Pages::either, 32 * kib},  // two slots a thread
      {{32 * kib, 512 * kib}, 8, Output::Pages::copy, 16 * kib},
      {{32 * kib, 512 * kib}, 10, Output::Pages::copy, 16 * kib},
      {{32 * kib, 512 * kib}, 11, Output::Pages::copy, 8 * kib},     // two slots a thread
      {{32 * kib, 512 * kib}, 6, Output::Pages::either, 8 * kib},    // gives pages
      {{48 * kib, 1024 * kib}, 15, Output::Pages::either, 8 * kib},  // gives pages
  };
  for (const auto& c : cases) {
    const ListingOptions options{.caches = c.caches, .pages = c.pages, .room = MemoryRoom{}};
    const Layout layout = plan_listing(100000000000, c.threads, options);
    const auto where = ::testing::Message() << c.threads << " threads, L2 " << c.caches.l2_bytes;
    EXPECT_EQ(layout.team_size, c.threads) << where;
    EXPECT_EQ(layout.piece, c.piece) << where;
    EXPECT_LE(layout.slots * layout.slot_bytes, options.text_bytes) << where;
  }
}

}  // namespace
}  // namespace primes
