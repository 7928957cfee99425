// A team that has a thread for each processor shares some of them with other processes when
// those keep a few processors busy, and its threads there run half the time. The list goes out
// in order, so the threads that run at full speed soon wait for those that don't: with 4 of 15
// cores spinning, 10^11 on 15 threads took 1.54 times as long as on the quiet machine, while 11
// threads took 1.36 times as long, the 11 processors left to it at full speed (team.cpp). So
// the team wants to know how many processors others keep busy.
//
// The kernel counts each processor's busy time in /proc/stat, in clock ticks (10 ms); the
// process's own time (CLOCK_PROCESS_CPUTIME_ID) comes in nanoseconds. What is left of the
// processors' busy time is the others'. Over one 10 ms look the ticks of 15 processors are off
// by 1.6 processors (a standard deviation); over 100 ms, by 0.16, so the answer comes from the
// last 100 ms of looks, and from 50 ms on.
//
// Niced processes count as well: with 4 of 15 cores spinning at nice 19, 10^11 took as long as
// with them at nice 0, and standing 4 threads down took 0.88 of the time. A team thread that
// waits and wakes again still finds the niced process on its processor.
#include "team/busy_elsewhere.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace primes {

namespace {

std::vector<int> sorted(std::vector<int> cpus) {
  std::sort(cpus.begin(), cpus.end());
  return cpus;
}

}  // namespace

std::uint64_t busy_ticks(std::string_view proc_stat, std::span<const int> cpus) {
  std::uint64_t busy = 0;
  while (!proc_stat.empty()) {
    const std::size_t end = proc_stat.find('\n');
    if (end == std::string_view::npos) break;  // cut short: not a whole line
    std::string_view line = proc_stat.substr(0, end);
    proc_stat.remove_prefix(end + 1);
    // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; "cpu " is the sum.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    int cpu = -1;
    const char* p = line.data() + 3;
    const char* const stop = line.data() + line.size();
    auto [after, error] = std::from_chars(p, stop, cpu);
    if (error != std::errc{} || !std::binary_search(cpus.begin(), cpus.end(), cpu)) continue;
    p = after;
    for (int field = 0; field < 8 && p < stop; ++field) {
      while (p < stop && *p == ' ') ++p;
      std::uint64_t ticks = 0;
      auto [next, bad] = std::from_chars(p, stop, ticks);
      if (bad != std::errc{}) break;
      p = next;
      if (field != 3 && field != 4) busy += ticks;  // idle and iowait are not busy
    }
  }
  return busy;
}

double busy_elsewhere(const BusySample& before, const BusySample& after) {
  if (after.at <= before.at || after.busy < before.busy) return 0;
  const std::uint64_t ours = after.ours > before.ours ? after.ours - before.ours : 0;
  const std::uint64_t busy = after.busy - before.busy;
  if (busy <= ours) return 0;
  return static_cast<double>(busy - ours) / static_cast<double>(after.at - before.at);
}

std::optional<double> BusyElsewhere::look(const BusySample& now) {
  looks_[count_++ % looks_.size()] = now;
  // The oldest look within the window, among those kept.
  const std::size_t kept = std::min(count_, looks_.size());
  const BusySample* oldest = nullptr;
  for (std::size_t back = 1; back < kept; ++back) {
    const BusySample& before = looks_[(count_ - 1 - back) % looks_.size()];
    if (now.at - before.at > window) break;
    oldest = &before;
  }
  if (!oldest || now.at - oldest->at < shortest) return std::nullopt;
  return busy_elsewhere(*oldest, now);
}

#if defined(__linux__)

BusyElsewhere::BusyElsewhere(std::vector<int> cpus) : cpus_(sorted(std::move(cpus))) {
  if (cpus_.empty()) return;
  // The processors' lines come first, each under 256 bytes (ten counts of 20 digits at most).
  text_.resize(256 * static_cast<std::size_t>(cpus_.back() + 2));
  fd_ = open("/proc/stat", O_RDONLY | O_CLOEXEC);
}

BusyElsewhere::~BusyElsewhere() {
  if (fd_ >= 0) close(fd_);
}

std::optional<double> BusyElsewhere::look() {
  const std::optional<BusySample> now = sample();
  if (!now) return std::nullopt;
  return look(*now);
}

std::optional<BusySample> BusyElsewhere::sample() {
  if (fd_ < 0) return std::nullopt;
  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  std::size_t got = 0;
  while (got < text_.size()) {
    const ssize_t part = pread(fd_, text_.data() + got, text_.size() - got, got);
    if (part < 0) return std::nullopt;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  timespec at{};
  timespec ours{};
  if (clock_gettime(CLOCK_MONOTONIC, &at) != 0 ||
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ours) != 0) {
    return std::nullopt;
  }
  const auto nanos = [](const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 +
           static_cast<std::uint64_t>(t.tv_nsec);
  };
  BusySample sample;
  sample.at = static_cast<std::int64_t>(nanos(at));
  sample.busy = busy_ticks({text_.data(), got}, cpus_) *
                (1'000'000'000 / static_cast<std::uint64_t>(ticks_per_second));
  sample.ours = nanos(ours);
  return sample;
}

#else

BusyElsewhere::BusyElsewhere(std::vector<int> cpus) : cpus_(sorted(std::move(cpus))) {}
BusyElsewhere::~BusyElsewhere() {}
std::optional<double> BusyElsewhere::look() {
  return std::nullopt;
}
std::optional<BusySample> BusyElsewhere::sample() {
  return std::nullopt;
}

#endif

}  // namespace primes
