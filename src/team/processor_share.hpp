// Whether a team's threads get the processors they run on, as the kernel counts it, and keeping a
// thread on one processor (governor.cpp says what the team does with them).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace primes {

// How long a thread has run, and waited ready to run, since it started: nanoseconds, as the
// kernel counts them.
struct RunTimes {
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
};

// Whether a thread that ran and waited from `before` to `after` spent more than 30% of that
// waiting for a processor (at 50% it shares one with another busy thread).
bool waited_to_run(const RunTimes& before, const RunTimes& after);

// The run times of one thread of this process, read again at each look: on Linux from
// /proc/self/task/TID/schedstat; elsewhere, and where that can't be read, none.
class RunTimesReader {
 public:
  RunTimesReader() = default;
  explicit RunTimesReader(pid_t thread);
  ~RunTimesReader();
  RunTimesReader(RunTimesReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RunTimesReader& operator=(RunTimesReader&& other) noexcept;
  RunTimesReader(const RunTimesReader&) = delete;
  RunTimesReader& operator=(const RunTimesReader&) = delete;

  std::optional<RunTimes> read() const;

 private:
  int fd_ = -1;
};

// Whether a thread that ran and waited from `before` to `after` was starved: could run for a
// millisecond or more, and ran under a quarter of that time.
bool starved_between(const RunTimes& before, const RunTimes& after);

// What one look counted of a team's threads since the look before.
struct TeamWaits {
  unsigned waited = 0;   // those that waited to run (waited_to_run)
  unsigned starved = 0;  // those of them that were starved (starved_between)
};

// Counts, at each look, the threads of a team that waited to run since the look before.
class TeamShare {
 public:
  explicit TeamShare(std::size_t team_size);
  // `ids` holds each thread's id, or 0 for one not known yet; the first look at a thread only
  // starts its count.
  TeamWaits look(std::span<const pid_t> ids);

 private:
  std::vector<pid_t> ids_;
  std::vector<RunTimesReader> readers_;
  std::vector<std::optional<RunTimes>> last_;
};

// The calling thread's id as the kernel knows it, or 0 where there is none to give.
pid_t this_thread_id();

// Whether the calling thread runs below the default weight: at a nice value above 0, or under
// SCHED_IDLE; false where that can't be known.
bool runs_at_low_priority();

// Whether this process's control group has less than the default CPU weight (cpu.shares under
// 1024, or cpu.weight under 100), from the text of /proc/self/cgroup and the group's files;
// false where that can't be known.
bool in_light_cpu_group();

// The CPU weight of the group that `proc_self_cgroup`, the text of /proc/self/cgroup, names, as
// `read` gives the text of a file below /sys/fs/cgroup: 1024 for the default under cgroup v1's
// cpu.shares and 100 under v2's cpu.weight, with the default itself; none where not known.
struct CpuWeight {
  long weight;
  long standard;
};
std::optional<CpuWeight> cpu_weight(
    std::string_view proc_self_cgroup,
    const std::function<std::optional<std::string>(const std::string&)>& read);

// Keeps `thread` on processor `cpu` alone, or lets it run on any of `cpus` again; false when
// the system refused.
bool pin_thread(pthread_t thread, int cpu);
bool unpin_thread(pthread_t thread, const std::vector<int>& cpus);

}  // namespace primes
