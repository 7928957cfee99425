#include "team/starvation.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace primes {
namespace {

constexpr std::int64_t ms = 1'000'000;

// Starved from under a quarter of the runnable time running, until half or more; between the
// two, as it was.
TEST(Starvation, StarvedFromUnderAQuarterUntilHalf) {
  struct Case {
    std::uint64_t ran, waited;
    bool was, starved;
  };
  const Case cases[] = {
      {0, 0, false, false},   {0, 0, true, false},  {24, 76, false, true}, {25, 75, false, false},
      {25, 75, true, true},   {49, 51, true, true}, {50, 50, true, false}, {100, 0, true, false},
      {15, 985, false, true},  // nice 19 beside a busy thread: 1.5%
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starved_share(c.ran, c.waited, c.was), c.starved)
        << c.ran << " ran, " << c.waited << " waited" << (c.was ? ", starved" : "");
  }
}

// Judged from the counts since the judgment before, once they span judge_after of runnable
// time; a starved thread that has rested tries again, whatever it got meanwhile, and rests twice
// as long if it is starved still; one that gets its share again starts its rests over.
TEST(Starvation, JudgesRunnableTimeAndRestsLongerEachTry) {
  Starvation s = judge({}, {0, 0}, 0);
  EXPECT_FALSE(s.starved);
  EXPECT_EQ(s.rest, first_rest);

  s = judge(s, {ms / 10, ms}, 1 * ms);  // too little runnable time to say
  EXPECT_FALSE(s.starved);
  s = judge(s, {ms / 10, 3 * ms}, 3 * ms);  // 3% of 3.1 ms
  EXPECT_TRUE(s.starved);
  EXPECT_EQ(s.since, 3 * ms);

  s = judge(s, {ms / 10, 3 * ms}, 3 * ms + first_rest - 1);  // asleep, resting
  EXPECT_TRUE(s.starved);
  s = judge(s, {ms / 10, 3 * ms}, 3 * ms + first_rest);  // rested: tries again
  EXPECT_FALSE(s.starved);
  EXPECT_EQ(s.rest, 2 * first_rest);

  s = judge(s, {ms / 5, 6 * ms}, 20 * ms);  // starved still: rests twice as long
  EXPECT_TRUE(s.starved);
  s = judge(s, {ms / 5, 6 * ms}, 20 * ms + first_rest);
  EXPECT_TRUE(s.starved) << "the rest is longer now";
  s = judge(s, {s.from.running + 1, s.from.waiting + 3 * ms}, s.since + s.rest);
  EXPECT_FALSE(s.starved) << "rested, it tries again, starved or not meanwhile";
  EXPECT_EQ(s.rest, 4 * first_rest);
  s = judge(s, {s.from.running + 1, s.from.waiting + 3 * ms}, s.since + 1);
  ASSERT_TRUE(s.starved);
  for (int tries = 0; tries < 20; ++tries) {  // rests grow no longer than the longest
    s = judge(s, s.from, s.since + s.rest);
    EXPECT_LE(s.rest, longest_rest);
    s = judge(s, {s.from.running + 1, s.from.waiting + 4 * ms}, s.since + 5 * ms);
    ASSERT_TRUE(s.starved);
  }
  EXPECT_EQ(s.rest, longest_rest);

  s = judge(s, {s.from.running + 2 * ms, s.from.waiting + 2 * ms}, s.since + 1);  // half: fed
  EXPECT_FALSE(s.starved);
  EXPECT_EQ(s.rest, first_rest);

  const RunTimes back = {s.from.running - 1, s.from.waiting};  // counts that went back
  const Starvation reset = judge(s, back, s.since + 2 * ms);
  EXPECT_FALSE(reset.starved);
  EXPECT_EQ(reset.from.running, back.running);
}

// Never all the threads that take work stand aside: the last stays to carry the list.
TEST(Starvation, NeverAllTheThreadsThatTakeWorkStandAside) {
  StarvedCount count;
  EXPECT_FALSE(count.enter(1));
  EXPECT_TRUE(count.enter(3));
  EXPECT_TRUE(count.enter(3));
  EXPECT_FALSE(count.enter(3));
  EXPECT_FALSE(count.enter(2)) << "fewer take work now";
  count.leave();
  EXPECT_TRUE(count.enter(3));
  EXPECT_EQ(count.count(), 2u);
}

}  // namespace
}  // namespace primes
