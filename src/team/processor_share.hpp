// Whether a team's threads get the processors they run on, and how a team holds on to them when
// other processes want them too (processor_share.cpp says why).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// Whether a team of `team` threads, `waited` of which waited to run lately, should hold its
// processors, given whether it does now: from two thirds waiting on, until under a third do.
bool hold_processors(unsigned waited, unsigned team, bool holding);

// How many processors other processes keep busy, `measured` of them lately, given the count
// taken at the look before: that count until the measure is 3/4 of a processor away from it.
unsigned busy_processors(double measured, unsigned before);

// How many threads of a team of `team` stand down while other processes keep `busy` of the
// `cpus` processors it may use busy: those the processors left to it can't run, while `busy` is
// under half the processors (from there on most threads wait to run, and the team holds its
// processors instead); never all.
unsigned threads_to_park(unsigned busy, unsigned team, unsigned cpus);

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

// Counts, at each look, the threads of a team that waited to run since the look before.
class TeamShare {
 public:
  explicit TeamShare(std::size_t team_size);
  // `ids` holds each thread's id, or 0 for one not known yet; the first look at a thread only
  // starts its count.
  unsigned waited(std::span<const pid_t> ids);

 private:
  std::vector<pid_t> ids_;
  std::vector<RunTimesReader> readers_;
  std::vector<std::optional<RunTimes>> last_;
};

// The calling thread's id as the kernel knows it, or 0 where there is none to give.
pid_t this_thread_id();

// Keeps `thread` on processor `cpu` alone, or lets it run on any of `cpus` again; false when
// the system refused.
bool pin_thread(pthread_t thread, int cpu);
bool unpin_thread(pthread_t thread, const std::vector<int>& cpus);

}  // namespace primes
