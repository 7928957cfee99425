// The ledger of work done once: its transitions as a table, and completions however late.
#include "team/ledger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace primes {
namespace {

// Each step on unit 5 of a fresh ledger, in order, with what it answers and what the unit is
// after it. Patience is 100 ns; the unit is taken at time 1000.
TEST(Ledger, StepsThroughTakenTakenOverAndDone) {
  enum Step { take, take_again, over_early, over, over_again, complete, complete_again };
  struct Case {
    Step step;
    bool answer;
    bool taken, overdue, taken_over, done;  // after the step, at time 2000
  };
  const Case cases[] = {
      {take, true, true, true, false, false},
      {take_again, false, true, true, false, false},      // another thread: taken before
      {over_early, false, true, true, false, false},      // at 1050: not overdue yet
      {over, true, true, false, true, false},             // the spare takes it over
      {over_again, false, true, false, true, false},      // at most once
      {complete, true, true, false, false, true},         // the first completion has done it
      {complete_again, false, true, false, false, true},  // the late one is refused
  };
  Ledger ledger(4);
  for (const Case& c : cases) {
    bool answer = false;
    switch (c.step) {
      case take:
        answer = ledger.take(5, 1, 1000);
        break;
      case take_again:
        answer = ledger.take(5, 2, 1500);
        break;
      case over_early:
        answer = ledger.take_over(5, 9, 1050, 100);
        break;
      case over:
        answer = ledger.take_over(5, 9, 2000, 100);
        break;
      case over_again:
        answer = ledger.take_over(5, 8, 9000, 100);
        break;
      case complete:
        answer = ledger.complete(5, 2100);
        break;
      case complete_again:
        answer = ledger.complete(5, 2200);
        break;
    }
    EXPECT_EQ(answer, c.answer) << "step " << c.step;
    EXPECT_EQ(ledger.taken(5), c.taken) << "step " << c.step;
    EXPECT_EQ(ledger.overdue(5, 2000, 100), c.overdue) << "step " << c.step;
    EXPECT_EQ(ledger.taken_over(5), c.taken_over) << "step " << c.step;
    EXPECT_EQ(ledger.done(5), c.done) << "step " << c.step;
  }
  EXPECT_EQ(ledger.taker(5), 9u);
  EXPECT_FALSE(ledger.taken(6));
  EXPECT_FALSE(ledger.done(6));
}

// A completion a whole window late, or many, finds its entry holding a later unit: refused, and
// the later unit is left as it was. (Keyed by number modulo the window alone, the late one once
// took the later unit's place.)
TEST(Ledger, ACompletionWindowsLateLeavesTheLaterUnitAlone) {
  Ledger ledger(8);
  const std::uint64_t window = ledger.window();
  ASSERT_TRUE(ledger.take(3, 1, 0));  // taken, then its thread is stopped
  ASSERT_TRUE(ledger.take_over(3, 9, 1000, 10));
  ASSERT_TRUE(ledger.complete(3, 1100));  // the spare did it
  for (const std::uint64_t later : {3 + window, 3 + 5 * window}) {
    ASSERT_TRUE(ledger.take(later, 2, 2000)) << later;
    EXPECT_FALSE(ledger.complete(3, 3000)) << later;  // the stopped thread, back at last
    EXPECT_TRUE(ledger.done(3)) << later;
    EXPECT_TRUE(ledger.taken(later)) << later;
    EXPECT_FALSE(ledger.done(later)) << later;
    EXPECT_TRUE(ledger.complete(later, 3000)) << later;
    EXPECT_FALSE(ledger.complete(later, 3000)) << later;
  }
  EXPECT_FALSE(ledger.take(3, 1, 4000));  // an earlier unit is never taken again
}

// Patience is three times what a unit took lately, from its taking to its first completion, and
// never under the least given; units taken over do not count.
TEST(Ledger, PatienceFollowsWhatUnitsTake) {
  Ledger ledger(4);
  EXPECT_EQ(ledger.patience(50), 50);
  for (std::uint64_t unit = 0; unit < 200; ++unit) {
    ASSERT_TRUE(ledger.take(unit, 0, 0));
    ASSERT_TRUE(ledger.complete(unit, 1000));
  }
  EXPECT_NEAR(ledger.patience(50), 3000, 30);
  ASSERT_TRUE(ledger.take(200, 0, 0));
  ASSERT_TRUE(ledger.take_over(200, 9, 1'000'000'000, 3000));
  ASSERT_TRUE(ledger.complete(200, 1'000'000'000));
  EXPECT_NEAR(ledger.patience(50), 3000, 30);
}

// A taker and three threads racing to take each of many units over: at most one takes it over,
// and exactly one of the two completions is first.
TEST(Ledger, OneFirstCompletionUnderRaces) {
  constexpr std::uint64_t units = 20000;
  constexpr unsigned threads = 4;
  Ledger ledger(64);
  std::atomic<unsigned> firsts{0};
  std::atomic<unsigned> takeovers{0};
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> team;
  for (unsigned t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      for (;;) {
        const std::uint64_t unit = next.load();
        if (unit >= units) return;
        if (t == 0) {
          ASSERT_TRUE(ledger.take(unit, t, 0));
          if (ledger.complete(unit, 20)) firsts.fetch_add(1);
          next.fetch_add(1);
        } else if (ledger.take_over(unit, t, 10, 1)) {
          takeovers.fetch_add(1);
          if (ledger.complete(unit, 20)) firsts.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : team) thread.join();
  EXPECT_EQ(firsts.load(), units);
  EXPECT_LE(takeovers.load(), units);
}

}  // namespace
}  // namespace primes
