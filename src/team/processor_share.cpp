// A thread waited to run, at a look, when more than 30% of the time it could run went to others:
// at 50% it shares one processor with another busy thread. The kernel's counts come from
// /proc/self/task/TID/schedstat, one small read a thread at each look.
#include "team/processor_share.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "team/starvation.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#endif

namespace primes {

// Both counts are running totals, so only their difference between two looks says anything. The
// share is compared in whole numbers: 31 waited of 100 gives 310 > 300 and counts, exactly 30
// gives 300 > 300 and doesn't, and a thread that neither ran nor waited gives 0 > 0, false.
bool waited_to_run(const RunTimes& before, const RunTimes& after) {
  // A total that went down would wrap round in the unsigned subtraction below and look like an
  // enormous time.
  if (after.running < before.running || after.waiting < before.waiting) return false;
  const std::uint64_t ran = after.running - before.running;
  const std::uint64_t waited = after.waiting - before.waiting;
  return waited * 10 > (ran + waited) * 3;
}

bool starved_between(const RunTimes& before, const RunTimes& after) {
  if (after.running < before.running || after.waiting < before.waiting) return false;
  const std::uint64_t ran = after.running - before.running;
  const std::uint64_t waited = after.waiting - before.waiting;
  // Under a millisecond of run and wait together is too short a sample to judge by, whatever its
  // ratio.
  return ran + waited >= 1'000'000 && starved_share(ran, waited, false);
}

namespace {

// The number a file's text starts with, if any.
std::optional<long> number_in(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  // No digits were consumed, so text such as "max" gives none rather than 0; a newline after the
  // number does no harm.
  if (end == text->c_str()) return std::nullopt;
  return value;
}

}  // namespace

// Each line reads id:controllers:path. A v1 hierarchy with cpu answers as soon as its file can be
// read; the v2 path is only remembered, and tried once all the lines are through.
std::optional<CpuWeight> cpu_weight(
    std::string_view proc_self_cgroup,
    const std::function<std::optional<std::string>(const std::string&)>& read) {
  std::optional<std::string> unified;
  while (!proc_self_cgroup.empty()) {
    const std::size_t end = std::min(proc_self_cgroup.find('\n'), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(0, end);
    // The last line may lack its newline; the min keeps the cut within the text, and the loop then
    // ends.
    proc_self_cgroup.remove_prefix(std::min(end + 1, proc_self_cgroup.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == line.npos ? 0 : first + 1);
    if (first == line.npos || second == line.npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (controllers.empty()) {
      unified = path;
      continue;
    }
    // cgroup v1: a hierarchy whose controllers include cpu, mounted by its list or as cpu.
    for (std::size_t at = 0; at <= controllers.size();) {
      const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
      // Whole names are compared, so cpuacct and cpuset don't pass for cpu. For "4:cpu,cpuacct:/a"
      // the files tried are cpu,cpuacct/a/cpu.shares, then cpu/a/cpu.shares.
      if (controllers.substr(at, comma - at) == "cpu") {
        for (const std::string& mount : {std::string(controllers), std::string("cpu")}) {
          if (const auto shares = number_in(read(mount + path + "/cpu.shares"))) {
            return CpuWeight{*shares, 1024};
          }
        }
      }
      at = comma + 1;
    }
  }
  // cgroup v2, mounted on its own or beside v1 hierarchies.
  if (unified && *unified != "/") {
    for (const std::string& mount : {std::string("unified"), std::string()}) {
      // For "/a/b" this gives unified/a/b/cpu.weight first, then a/b/cpu.weight.
      const std::string file = (mount.empty() ? unified->substr(1) : mount + *unified);
      if (const auto weight = number_in(read(file + "/cpu.weight"))) return CpuWeight{*weight, 100};
    }
  }
  return std::nullopt;
}

TeamShare::TeamShare(std::size_t team_size)
    : ids_(team_size, 0), readers_(team_size), last_(team_size) {}

TeamWaits TeamShare::look(std::span<const pid_t> ids) {
  TeamWaits count;
  for (std::size_t t = 0; t < ids.size() && t < ids_.size(); ++t) {
    // Another thread's totals can't be subtracted from this one's, so a changed id replaces the
    // reader, which closes the old file, and drops the last reading.
    if (ids[t] != ids_[t]) {
      ids_[t] = ids[t];
      readers_[t] = ids[t] ? RunTimesReader(ids[t]) : RunTimesReader();
      last_[t].reset();
    }
    const std::optional<RunTimes> now = readers_[t].read();
    if (now && last_[t] && waited_to_run(*last_[t], *now)) {
      ++count.waited;
      if (starved_between(*last_[t], *now)) ++count.starved;
    }
    // Stored even when the read failed: the next look then only starts the count again, and no
    // difference spans the gap.
    last_[t] = now;
  }
  return count;
}

// Closes the file it holds before taking the other's, and leaves the other with -1 so that just
// one reader closes it.
RunTimesReader& RunTimesReader::operator=(RunTimesReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

#if defined(__linux__)

// The file stays open between looks. Where it can't be opened, fd_ is negative and each read()
// gives none.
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
  // Reading at offset 0 gets the current counts each time without a seek; one byte is kept back
  // for the terminator.
  const ssize_t got = pread(fd_, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  char* end = nullptr;
  RunTimes times;
  times.running = std::strtoull(text, &end, 10);
  if (end == text) return std::nullopt;
  char* const waiting = end;
  // Goes on from where the first number ended: "5000 300 12" gives 5000 running and 300 waiting,
  // and the slices are left unread.
  times.waiting = std::strtoull(waiting, &end, 10);
  if (end == waiting) return std::nullopt;
  return times;
}

pid_t this_thread_id() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

bool runs_at_low_priority() {
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from it.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's, on Linux
  if (errno == 0 && nice > 0) return true;
  // A thread under SCHED_IDLE can still have nice 0, so the policy is asked for separately.
  return sched_getscheduler(0) == SCHED_IDLE;
}

namespace {

std::optional<std::string> file_text(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // One read may return only part of the file, so it goes on until the end or an error; an empty
  // file gives an empty text, not none.
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

}  // namespace

bool in_light_cpu_group() {
  const std::optional<std::string> groups = file_text("/proc/self/cgroup");
  if (!groups) return false;
  const auto weight = cpu_weight(
      *groups, [](const std::string& file) { return file_text("/sys/fs/cgroup/" + file); });
  // Each weight is compared with the default of its own scale: 512 of 1024 is light, and so is 50
  // of 100.
  return weight && weight->weight < weight->standard;
}

bool pin_thread(pthread_t thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // The call returns its error number rather than setting errno, so 0 alone means success.
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

bool unpin_thread(pthread_t thread, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

#else

// Without schedstat fd_ stays -1 and every read gives none, so TeamShare::look() counts no thread
// as waiting.
RunTimesReader::RunTimesReader(pid_t) {}
RunTimesReader::~RunTimesReader() {}
std::optional<RunTimes> RunTimesReader::read() const {
  return std::nullopt;
}
pid_t this_thread_id() {
  return 0;
}
bool runs_at_low_priority() {
  return false;
}
bool in_light_cpu_group() {
  return false;
}
bool pin_thread(pthread_t, int) {
  return false;
}
bool unpin_thread(pthread_t, const std::vector<int>&) {
  return false;
}

#endif

}  // namespace primes
