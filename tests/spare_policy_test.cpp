#include "team/spare_policy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace primes {
namespace {

using S = UnitState;

// The spare sieves again the first segment not done from the frontier, within a segment a thread
// past it and past the last it sieved: overdue in a thread's hands (taken over), or not started
// while the list waits.
TEST(SparePolicy, SievesAgainTheFirstSegmentTheListWaitsFor) {
  struct Case {
    std::string what;
    std::vector<UnitState> states;  // segments from 10 on
    SieveView view;
    std::optional<SieveAgain> again;
  };
  const auto view = [](std::uint64_t handed_out, std::optional<std::uint64_t> last = std::nullopt,
                       bool waited = false) {
    return SieveView{.frontier = 10,
                     .handed_out = handed_out,
                     .team = 4,
                     .spare_last = last,
                     .list_waited = waited};
  };
  const Case cases[] = {
      {"nothing overdue", {S::held, S::held, S::free}, view(12), std::nullopt},
      {"the frontier overdue", {S::overdue, S::held}, view(12), SieveAgain{10, true}},
      {"the first not done", {S::done, S::done, S::overdue}, view(13), SieveAgain{12, true}},
      {"only the first", {S::held, S::overdue}, view(12), std::nullopt},
      {"taken over already", {S::taken_over, S::overdue}, view(12), std::nullopt},
      {"not handed out", {S::done, S::free}, view(11, std::nullopt, true), std::nullopt},
      {"past a segment a thread",
       {S::done, S::done, S::done, S::done, S::overdue},
       view(15),
       std::nullopt},
      {"at the last one sieved: backwards", {S::overdue}, view(11, 10), std::nullopt},
      {"before the last one sieved", {S::done, S::overdue}, view(12, 12), std::nullopt},
      {"past the last one sieved", {S::done, S::overdue}, view(12, 9), SieveAgain{11, true}},
      {"not started, list waits", {S::free}, view(11, std::nullopt, true), SieveAgain{10, false}},
      {"not started, list goes on", {S::free}, view(11), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto state_of = [&c](std::uint64_t s) {
      if (s < 10) return S::done;
      return s - 10 < c.states.size() ? c.states[s - 10] : S::free;
    };
    EXPECT_EQ(segment_to_sieve_again(c.view, state_of), c.again) << c.what;
  }
}

// The next piece to write is formatted again once it is handed out and overdue, never before.
TEST(SparePolicy, FormatsAgainTheNextPieceOnceOverdue) {
  struct Case {
    std::uint64_t next_to_write, next_piece, pieces;
    UnitState state;
    bool again;
  };
  const Case cases[] = {
      {5, 9, 20, S::overdue, true},     {5, 9, 20, S::held, false},
      {5, 9, 20, S::taken_over, false}, {5, 9, 20, S::done, false},
      {5, 5, 20, S::overdue, false},    // not handed out yet
      {20, 20, 20, S::overdue, false},  // all written
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_to_format_again(c.next_to_write, c.next_piece, c.pieces, c.state), c.again)
        << c.next_to_write << " of " << c.pieces << ", next " << c.next_piece;
  }
}

// An idle thread looks again after the sieving patience, or the shorter one while the next piece
// is being formatted; never with no spare to look for.
TEST(SparePolicy, LooksAgainAfterAPatience) {
  EXPECT_EQ(look_again_in(false, true, 300, 200), 0);
  EXPECT_EQ(look_again_in(true, false, 300, 200), 300);
  EXPECT_EQ(look_again_in(true, true, 300, 200), 200);
  EXPECT_EQ(look_again_in(true, true, 300, 400), 300);
}

}  // namespace
}  // namespace primes
