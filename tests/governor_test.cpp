#include "team/governor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace primes {
namespace {

// Holding starts once two thirds of the team waited to run, and ends once under a third do, so
// that a count between the two keeps what the team does.
TEST(Governor, HoldsFromTwoThirdsUntilUnderAThird) {
  struct Case {
    unsigned waited, team;
    bool holding, hold;
  };
  const Case cases[] = {
      {0, 15, false, false}, {6, 15, false, false}, {9, 15, false, false}, {10, 15, false, true},
      {15, 15, false, true}, {10, 15, true, true},  {5, 15, true, true},   {4, 15, true, false},
      {0, 15, true, false},  {1, 2, false, false},  {2, 2, false, true},   {1, 2, true, true},
      {0, 2, true, false},   {0, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hold_processors(c.waited, c.team, c.holding), c.hold)
        << c.waited << " of " << c.team << (c.holding ? ", holding" : "");
  }
}

// The count of busy processors moves only once the measure is 3/4 of a processor away from it.
TEST(Governor, CountsBusyProcessorsWithRoomToWaver) {
  struct Case {
    double measured;
    unsigned before, busy;
  };
  const Case cases[] = {
      {0.0, 0, 0}, {0.7, 0, 0}, {0.8, 0, 1}, {3.9, 0, 4},  {4.3, 4, 4},   {3.3, 4, 4},
      {3.2, 4, 3}, {4.8, 4, 5}, {0.1, 4, 0}, {-1.0, 2, 0}, {11.6, 2, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(busy_processors(c.measured, c.before), c.busy) << c.measured << " from " << c.before;
  }
}

// A team stands down the threads that the processors left to it can't run, while others keep
// under half of them busy, and always keeps one thread.
TEST(Governor, StandsDownWhatTheFreeProcessorsCantRun) {
  struct Case {
    unsigned busy, team, cpus, stand_down;
  };
  const Case cases[] = {
      {0, 15, 15, 0}, {1, 15, 15, 1},  {4, 15, 15, 4}, {7, 15, 15, 7},  // up to under half
      {8, 15, 15, 0}, {12, 15, 15, 0},                                  // the team holds instead
      {4, 8, 15, 0},  {4, 12, 15, 1},                                   // room left for the team
      {1, 2, 4, 0},   {1, 4, 4, 1},    {1, 2, 2, 0},   {0, 1, 1, 0},    // small machines
      {3, 4, 16, 0},  {3, 16, 8, 11},  {3, 2, 8, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_to_stand_down(c.busy, c.team, c.cpus), c.stand_down)
        << c.busy << " busy, " << c.team << " threads, " << c.cpus << " processors";
  }
}

// One look's decision, as a table: hold while most threads wait to run, or stand threads down
// while a few processors are busy elsewhere, never both; the count of busy processors carried
// from look to look, and kept where the look could not measure it.
TEST(Governor, DecidesFromOneLooksReadings) {
  struct Case {
    GovernorState before;
    Readings now;
    bool may_hold;
    GovernorState after;
  };
  const Case cases[] = {
      {{{false, 0}, 0}, {0, 0.0}, true, {{false, 0}, 0}},           // a quiet machine
      {{{false, 0}, 0}, {12, 12.0}, true, {{true, 0}, 12}},         // most threads wait: hold
      {{{false, 0}, 0}, {12, 12.0}, false, {{false, 0}, 12}},       // unless refused
      {{{false, 0}, 0}, {3, 4.0}, true, {{false, 4}, 4}},           // a few busy: stand down
      {{{false, 4}, 4}, {3, std::nullopt}, true, {{false, 4}, 4}},  // not measured: kept
      {{{false, 4}, 4}, {3, 4.6}, true, {{false, 4}, 4}},           // within 3/4: kept
      {{{true, 0}, 12}, {5, 12.0}, true, {{true, 0}, 12}},          // held until under a third
      {{{true, 0}, 12}, {4, 4.0}, true, {{false, 4}, 4}},           // then stands down
      {{{true, 0}, 4}, {12, 4.0}, true, {{true, 0}, 4}},            // holding stands none down
  };
  for (const Case& c : cases) {
    const GovernorState after = decide(c.before, c.now, 15, 15, c.may_hold);
    EXPECT_EQ(after.decision, c.after.decision)
        << "waited " << c.now.waited << ", busy " << c.now.busy_elsewhere.value_or(-1);
    EXPECT_EQ(after.busy, c.after.busy) << "busy " << c.now.busy_elsewhere.value_or(-1);
  }
}

// A team below the default weight never holds: a thread kept on a processor shared with work of
// higher weight gets almost none of it.
TEST(Governor, NeverHoldsAtLowPriority) {
  const Readings most_wait{
      .waited = 12, .busy_elsewhere = 12.0, .starved = 12, .low_priority = true};
  EXPECT_FALSE(decide({}, most_wait, 15, 15, true).decision.hold);
  GovernorState held{{true, 0}, 12};
  EXPECT_FALSE(decide(held, most_wait, 15, 15, true).decision.hold) << "a hold already made";
}

// A hold whose threads are still starved after hold_trial looks is let go, and the team rests
// from holding: first_hold_rest looks, twice as long after each hold that fails again, up to the
// longest; a hold that ends as it should starts the rests over.
TEST(Governor, LetsGoOfAHoldThatLeavesThreadsStarvedAndRests) {
  const Readings starved{.waited = 12, .busy_elsewhere = 12.0, .starved = 5};
  const Readings fed{.waited = 12, .busy_elsewhere = 12.0, .starved = 4};
  GovernorState state;
  std::vector<unsigned> rests;
  for (int hold = 0; hold < 8; ++hold) {
    state = decide(state, starved, 15, 15, true);
    ASSERT_TRUE(state.decision.hold) << "hold " << hold << " starts";
    for (unsigned look = 1; look < hold_trial; ++look) {
      state = decide(state, starved, 15, 15, true);
      ASSERT_TRUE(state.decision.hold) << "hold " << hold << " on trial, look " << look;
    }
    state = decide(state, starved, 15, 15, true);
    ASSERT_FALSE(state.decision.hold) << "hold " << hold << " let go";
    rests.push_back(state.rest);
    for (unsigned look = state.rest; look > 0; --look) {
      state = decide(state, starved, 15, 15, true);
      ASSERT_FALSE(state.decision.hold) << "hold " << hold << " resting, " << look << " left";
    }
  }
  const std::vector<unsigned> expected = {
      first_hold_rest,      2 * first_hold_rest, 4 * first_hold_rest, 8 * first_hold_rest,
      16 * first_hold_rest, longest_hold_rest,   longest_hold_rest,   longest_hold_rest};
  EXPECT_EQ(rests, expected);

  // A third starved or more fails a hold; fewer keep it, and it ends only as the waits do.
  for (int look = 0; look < 10; ++look) state = decide(state, fed, 15, 15, true);
  EXPECT_TRUE(state.decision.hold);
  state = decide(state, Readings{.waited = 4, .busy_elsewhere = 12.0}, 15, 15, true);
  EXPECT_FALSE(state.decision.hold);
  EXPECT_EQ(state.next_rest, first_hold_rest) << "a hold that ended as it should";
}

// A thread with a slot free waits for others' work, which comes soon: it watches where it holds
// its processor and yields where it does not; with every slot waiting for the writer it sleeps.
TEST(Governor, WaitsForOthersWorkWithoutSleeping) {
  EXPECT_EQ(how_to_wait(true, true), Doorbell::Waiting::watching);
  EXPECT_EQ(how_to_wait(true, false), Doorbell::Waiting::yielding);
  EXPECT_EQ(how_to_wait(false, true), Doorbell::Waiting::sleeping);
  EXPECT_EQ(how_to_wait(false, false), Doorbell::Waiting::sleeping);
}

// A decision comes back from its word whole, with each count of decisions.
TEST(Governor, PacksADecisionIntoOneWord) {
  for (const Decision d :
       {Decision{false, 0}, Decision{true, 0}, Decision{false, 14}, Decision{true, 0x7fffffffu}}) {
    for (const std::uint32_t number : {0u, 1u, 0xffffffffu}) {
      const std::uint64_t word = pack(d, number);
      EXPECT_EQ(unpack(word), d) << number;
      EXPECT_EQ(word >> 32, number);
    }
  }
  EXPECT_NE(pack({false, 1}, 1), pack({false, 1}, 2));
}

// The threads that stand down are the last ones, never the first.
TEST(Governor, StandsDownTheLastThreadsNeverTheFirst) {
  for (const unsigned team : {1u, 2u, 15u}) {
    for (unsigned down = 0; down <= team; ++down) {
      unsigned count = 0;
      for (unsigned t = 0; t < team; ++t) {
        if (!stands_down(t, down, team)) continue;
        ++count;
        EXPECT_NE(t, 0u) << down << " of " << team;
        EXPECT_TRUE(stands_down(t + 1 < team ? t + 1 : t, down, team)) << "a gap after " << t;
      }
      EXPECT_EQ(count, std::min(down, team - 1)) << down << " of " << team;
    }
  }
}

}  // namespace
}  // namespace primes
