#include "team/processor_share.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/cpus.hpp"

namespace primes {
namespace {

// A thread waited to run when more than 30% of the time it could run went to others.
TEST(ProcessorShare, WaitedToRunFromMoreThanThirtyPercent) {
  struct Case {
    RunTimes before, after;
    bool waited;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}, false},             // nothing happened
      {{100, 50}, {1100, 50}, false},      // ran alone
      {{0, 0}, {700, 300}, false},         // 30%: not more
      {{0, 0}, {690, 310}, true},          // just over
      {{1000, 1000}, {1500, 1500}, true},  // shared half and half
      {{0, 0}, {0, 5}, true},              // waited only
      {{2000, 0}, {1000, 900}, false},     // counts that went back: a thread id reused
      {{1ull << 62, 0}, {(1ull << 62) + 10, 0}, false},  // large counts do not overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waited_to_run(c.before, c.after), c.waited)
        << c.before.running << "/" << c.before.waiting << " to " << c.after.running << "/"
        << c.after.waiting;
  }
}

// The CPU weight of the process's control group, under cgroup v1 (cpu.shares, where the cpu
// controller is mounted by its list or on its own) or v2 (cpu.weight, on its own or beside v1).
TEST(ProcessorShare, ReadsTheControlGroupsCpuWeight) {
  struct Case {
    std::string what, groups;
    std::map<std::string, std::string> files;  // below /sys/fs/cgroup
    std::optional<long> weight, standard;
  };
  const Case cases[] = {
      {"v1, cpu,cpuacct",
       "4:memory:/a\n3:cpu,cpuacct:/jobs/low\n0::/\n",
       {{"cpu,cpuacct/jobs/low/cpu.shares", "2\n"}},
       2,
       1024},
      {"v1, cpu alone", "2:cpuacct:/\n1:cpu:/x\n", {{"cpu/x/cpu.shares", "1024\n"}}, 1024, 1024},
      {"v2 beside v1", "1:cpu:/\n0::/batch\n", {{"unified/batch/cpu.weight", "1\n"}}, 1, 100},
      {"v2 alone", "0::/user.slice/u\n", {{"user.slice/u/cpu.weight", "100\n"}}, 100, 100},
      {"the root group", "0::/\n", {}, std::nullopt, std::nullopt},
      {"no such file", "1:cpu:/gone\n", {}, std::nullopt, std::nullopt},
      {"not a number", "1:cpu:/x\n", {{"cpu/x/cpu.shares", "max\n"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = cpu_weight(c.groups, [&c](const std::string& file) {
      const auto found = c.files.find(file);
      return found == c.files.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(got ? std::optional<long>(got->weight) : std::nullopt, c.weight) << c.what;
    EXPECT_EQ(got ? std::optional<long>(got->standard) : std::nullopt, c.standard) << c.what;
  }
}

// Spins until the calling thread has run for `nanos` of processor time, however long other
// processes keep it waiting; at most 10 s by the wall clock.
void run_for(std::int64_t nanos) {
  const auto ran = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  };
  const std::int64_t until = ran() + nanos;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran() < until && std::chrono::steady_clock::now() < give_up) {
  }
}

// Whether this system counts threads' run times: some count none, or only zeros.
bool run_times_counted() {
  RunTimesReader self(this_thread_id());
  const auto before = self.read();
  run_for(5'000'000);
  const auto after = self.read();
  return before && after && after->running > before->running;
}

// Two threads that spin on one processor each wait to run about half the time, and the team's
// count sees both; a thread that has not started (id 0) counts as not waiting.
TEST(ProcessorShare, CountsThreadsThatShareAProcessor) {
  const std::vector<int> cpus = usable_cpu_list();
  if (cpus.empty() || !run_times_counted()) GTEST_SKIP() << "no pinning or no run times here";

  std::atomic<bool> stop{false};
  std::atomic<pid_t> ids[2] = {0, 0};
  std::atomic<int> pinned{0};
  std::vector<std::thread> spinners;
  for (auto& id : ids) {
    spinners.emplace_back([&] {
      id.store(this_thread_id());
      if (pin_thread(pthread_self(), cpus[0])) pinned.fetch_add(1);
      while (!stop.load()) {
      }
    });
  }
  while (ids[0].load() == 0 || ids[1].load() == 0) std::this_thread::yield();

  TeamShare share(3);
  const pid_t known[3] = {ids[0].load(), ids[1].load(), 0};
  EXPECT_EQ(share.look(known).waited, 0u);  // the first look only starts the counts
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const unsigned waited = share.look(known).waited;
  stop.store(true);
  for (auto& spinner : spinners) spinner.join();
  if (pinned.load() < 2) GTEST_SKIP() << "threads could not be pinned here";
  EXPECT_EQ(waited, 2u);
}

// A thread that runs has its time counted, and the reader sees it grow: by at least half of
// what the thread's own processor clock says it ran, on a busy machine too.
TEST(ProcessorShare, ReadsTheTimeAThreadRan) {
  if (!run_times_counted()) GTEST_SKIP() << "no run times here";
  RunTimesReader self(this_thread_id());
  const auto before = self.read();
  ASSERT_TRUE(before);
  run_for(20'000'000);
  const auto after = self.read();
  ASSERT_TRUE(after);
  EXPECT_GE(after->running - before->running, 10'000'000u);
}

}  // namespace
}  // namespace primes
