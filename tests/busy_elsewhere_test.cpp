#include "team/busy_elsewhere.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "machine/cpus.hpp"

namespace primes {
namespace {

// Lines as /proc/stat writes them: the sum first, then each processor, then the rest.
constexpr const char* proc_stat =
    "cpu  900 90 900 9000 90 9 9 9 0 0\n"
    "cpu0 100 10 100 1000 10 1 1 1 0 0\n"
    "cpu1 200 20 200 2000 20 2 2 2 0 0\n"
    "cpu2 300 30 300 3000 30 3 3 3 0 0\n"
    "cpu10 400 40 400 4000 40 4 4 4 0 0\n"
    "intr 123456 1 2 3\n"
    "ctxt 98765\n";

// Busy time is user, nice, system, irq, softirq and steal, of the processors asked about only:
// not idle or iowait, not the sum line, and cpu1 is not cpu10.
TEST(BusyElsewhere, CountsTheBusyTicksOfTheProcessorsAskedAbout) {
  struct Case {
    std::vector<int> cpus;
    std::uint64_t ticks;
  };
  const Case cases[] = {
      {{0}, 100 + 10 + 100 + 1 + 1 + 1}, {{1, 2}, 426 + 639}, {{10}, 852}, {{3}, 0}, {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(busy_ticks(proc_stat, c.cpus), c.ticks) << c.cpus.size() << " processors";
  }
  // A last line cut short is not counted.
  EXPECT_EQ(busy_ticks("cpu0 100 10 100 1000 10 1 1 1 0 0\ncpu1 200 2", std::vector<int>{0, 1}),
            213u);
}

// What the processors were busy for, less what this process ran, over the time between.
TEST(BusyElsewhere, LeavesOutTheProcessesOwnTime) {
  constexpr std::uint64_t ms = 1'000'000;
  struct Case {
    BusySample before, after;
    double busy;
  };
  const Case cases[] = {
      {{0, 0, 0}, {100 * ms, 300 * ms, 100 * ms}, 2.0},  // two processors' worth elsewhere
      {{0, 0, 0}, {100 * ms, 300 * ms, 300 * ms}, 0.0},  // all of it ours
      {{0, 0, 0}, {100 * ms, 100 * ms, 150 * ms}, 0.0},  // ours counted past the ticks
      {{50 * ms, 0, 0}, {50 * ms, 300 * ms, 0}, 0.0},    // no time between
      {{0, 500 * ms, 0}, {100 * ms, 400 * ms, 0}, 0.0},  // counts that went back
      {{10 * ms, 10 * ms, 5 * ms}, {60 * ms, 85 * ms, 30 * ms}, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(busy_elsewhere(c.before, c.after), c.busy)
        << c.after.at - c.before.at << " ns";
  }
}

// Looks every 10 ms answer from 50 ms on, for the last 100 ms only.
TEST(BusyElsewhere, AnswersForTheLastHundredMilliseconds) {
  constexpr std::int64_t ms = 1'000'000;
  BusyElsewhere busy({});
  BusySample now;
  for (int look = 0; look <= 300 / 10; ++look) {
    const std::int64_t at = look * 10 * ms;
    // Four processors kept busy elsewhere for the first 150 ms, one from then on.
    const std::int64_t busy_for = at <= 150 * ms ? 4 * at : 4 * 150 * ms + (at - 150 * ms);
    now = {at, static_cast<std::uint64_t>(busy_for), 0};
    const std::optional<double> seen = busy.look(now);
    if (at < 50 * ms) {
      EXPECT_FALSE(seen) << at / ms << " ms";
    } else if (at <= 150 * ms) {
      ASSERT_TRUE(seen) << at / ms << " ms";
      EXPECT_DOUBLE_EQ(*seen, 4.0) << at / ms << " ms";
    } else if (at >= 250 * ms) {
      ASSERT_TRUE(seen) << at / ms << " ms";
      EXPECT_DOUBLE_EQ(*seen, 1.0) << at / ms << " ms";
    }
  }
}

// Another process spinning is seen, in processors' worth: at least half of one, and no more
// than the processors there are, give or take the clock ticks the kernel counts in (a tenth of
// each processor over 100 ms).
TEST(BusyElsewhere, SeesAnotherProcessSpin) {
  const std::vector<int> cpus = usable_cpu_list();
  if (cpus.empty()) GTEST_SKIP() << "no processors to look at here";
  BusyElsewhere busy(cpus);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    for (;;) {
    }
  }
  std::optional<double> seen;
  for (int look = 0; look <= 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = busy.look();
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!seen) GTEST_SKIP() << "no busy times here";
  EXPECT_GE(*seen, 0.5);
  EXPECT_LE(*seen, 1.1 * static_cast<double>(cpus.size()) + 0.25);
}

}  // namespace
}  // namespace primes
