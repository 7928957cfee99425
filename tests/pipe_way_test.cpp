#include "output/pipe_way.hpp"

#include <gtest/gtest.h>

#include <string>

namespace primes {
namespace {

// Writes of 1 MiB in stretches of 4 MiB, the faster way kept for 3, where a write takes 1 s the
// faster way and 2 s the other: giving is faster for the first `switch_after` writes and copying
// after them, or the other way round unless `give_faster_first`. Returns each write's way, c or g.
std::string ways(int writes, int switch_after, bool give_faster_first) {
  PipeWay way(4 << 20, 3);
  std::string chosen;
  double now = 0;
  way.wrote(1 << 20, now);  // starts the clock
  for (int w = 0; w < writes; ++w) {
    const bool giving = way.way() == PipeWay::Way::give;
    chosen += giving ? 'g' : 'c';
    const bool give_faster = (w < switch_after) == give_faster_first;
    now += giving == give_faster ? 1 : 2;
    way.wrote(1 << 20, now);
  }
  return chosen;
}

// A stretch of copying, one of giving, three of the faster, and round again, so that a reader
// that changes pace is followed within a round.
TEST(PipeWay, TimesBothWaysAndKeepsTheFaster) {
  struct Case {
    int switch_after;
    bool give_faster_first;
    const char* ways;
  };
  const Case cases[] = {
      {100, true,
       "ccccgggg"
       "gggggggggggg"
       "ccccgggg"
       "gggggggggggg"},
      {100, false,
       "ccccgggg"
       "cccccccccccc"
       "ccccgggg"
       "cccccccccccc"},
      {20, true,
       "ccccgggg"
       "gggggggggggg"
       "ccccgggg"
       "cccccccccccc"},
      {20, false,
       "ccccgggg"
       "cccccccccccc"
       "ccccgggg"
       "gggggggggggg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ways(40, c.switch_after, c.give_faster_first), c.ways)
        << "switching after " << c.switch_after << ", giving faster first: " << c.give_faster_first;
  }
}

}  // namespace
}  // namespace primes
