// On a machine where other processes keep most processors busy, a team thread that waits for a
// moment (for a segment, for a piece another thread formats) and sleeps gives its processor to
// them, and gets it back only once their slice is over, milliseconds later; the list goes out in
// order, so the others soon wait for it. A team that holds its processors instead keeps each
// thread on a processor of its own and has a thread that waits for other threads' work watch
// for it, a millisecond at most, rather than sleep (team.cpp, doorbell.hpp). With 12 of 15
// cores spinning, 10^11 then took 0.69 of the time, and with 8, 0.84.
//
// But holding is worse where only a few processors are shared: with 4 of 15 cores spinning the
// same run took 1.2 times as long. Threads that are free to move are run at once on a processor
// another thread of the team has left idle, while a thread kept on a shared processor waits out
// the other process's slice every time. So a team holds its processors only while most of its
// threads wait to run: the caller's thread looks every 10 ms at what the kernel counts of each
// (schedstat). Over a run of 10^11 on 15 threads, the median count of threads that waited more
// than 30% of a look was 0 with no cores spinning, 6 with 4, 13 with 8 and 14 with 12; held,
// 4, 8 and 12. Holding starts at two thirds and ends under one third, so the counts of 8 and 12
// keep it and a count of 6 never starts it.
//
// Where others keep under half the processors busy the team stands down the threads that the
// free processors can't run instead (team.cpp, busy_elsewhere.cpp). At 10^11 on 15 threads, 10
// threads with 5 cores spinning took 0.83 of the time 15 took, and 9 with 6, 0.85; but with 8
// spinning, 7 threads took 1.07 times as long as 15 holding their processors. The count of busy
// processors moves by whole ones only once the measure is 3/4 of one away, so that a measure near
// a half does not have a thread stand down and come back at each look.
#include "team/processor_share.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace primes {

bool waited_to_run(const RunTimes& before, const RunTimes& after) {
  if (after.running < before.running || after.waiting < before.waiting) return false;
  const std::uint64_t ran = after.running - before.running;
  const std::uint64_t waited = after.waiting - before.waiting;
  return waited * 10 > (ran + waited) * 3;
}

bool hold_processors(unsigned waited, unsigned team, bool holding) {
  if (team == 0) return false;
  return holding ? waited * 3 >= team : waited * 3 >= team * 2;
}

unsigned busy_processors(double measured, unsigned before) {
  if (measured < 0) return 0;
  if (std::abs(measured - before) < 0.75) return before;
  return static_cast<unsigned>(std::lround(measured));
}

unsigned threads_to_park(unsigned busy, unsigned team, unsigned cpus) {
  if (team < 2 || busy * 2 >= cpus || team + busy <= cpus) return 0;
  return std::min(team + busy - cpus, team - 1);
}

TeamShare::TeamShare(std::size_t team_size)
    : ids_(team_size, 0), readers_(team_size), last_(team_size) {}

unsigned TeamShare::waited(std::span<const pid_t> ids) {
  unsigned count = 0;
  for (std::size_t t = 0; t < ids.size() && t < ids_.size(); ++t) {
    if (ids[t] != ids_[t]) {
      ids_[t] = ids[t];
      readers_[t] = ids[t] ? RunTimesReader(ids[t]) : RunTimesReader();
      last_[t].reset();
    }
    const std::optional<RunTimes> now = readers_[t].read();
    if (now && last_[t] && waited_to_run(*last_[t], *now)) ++count;
    last_[t] = now;
  }
  return count;
}

RunTimesReader& RunTimesReader::operator=(RunTimesReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

#if defined(__linux__)

RunTimesReader::RunTimesReader(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(thread));
  fd_ = open(path, O_RDONLY | O_CLOEXEC);
}

RunTimesReader::~RunTimesReader() {
  if (fd_ >= 0) close(fd_);
}

// The file holds the time run, the time waited to run, and the slices run.
std::optional<RunTimes> RunTimesReader::read() const {
  if (fd_ < 0) return std::nullopt;
  char text[128];
  const ssize_t got = pread(fd_, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  char* end = nullptr;
  RunTimes times;
  times.running = std::strtoull(text, &end, 10);
  if (end == text) return std::nullopt;
  char* const waiting = end;
  times.waiting = std::strtoull(waiting, &end, 10);
  if (end == waiting) return std::nullopt;
  return times;
}

pid_t this_thread_id() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

bool pin_thread(pthread_t thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

bool unpin_thread(pthread_t thread, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

#else

RunTimesReader::RunTimesReader(pid_t) {}
RunTimesReader::~RunTimesReader() {}
std::optional<RunTimes> RunTimesReader::read() const {
  return std::nullopt;
}
pid_t this_thread_id() {
  return 0;
}
bool pin_thread(pthread_t, int) {
  return false;
}
bool unpin_thread(pthread_t, const std::vector<int>&) {
  return false;
}

#endif

}  // namespace primes
