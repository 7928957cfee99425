// The kernel ends a process that outgrows its control group's memory limit rather than failing
// an allocation: a listing that takes one thread's memory too many is killed with nothing to say
// why. The limit is read once, before any thread starts, and the team and its text are sized to
// fit it (layout.cpp). Usage counts everything in the group (a shell, the reader of a pipe), so
// the room is the limit less that, for the group and each group above it, whichever is least.
//
// Windows has neither control groups nor resource limits: a process's memory is limited by the
// job object it runs in, if any, which caps what the process (or the whole job) may commit, and
// an allocation past the cap fails. That is address space in the terms here.
#include "machine/memory_room.hpp"

#include <fcntl.h>
#include <unistd.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <charconv>

namespace primes {
namespace {

// Version 1 writes "no limit" as the largest page-aligned signed 64-bit value; anything beyond
// 2^62 bytes is as good as none.
constexpr std::uint64_t no_limit_above = std::uint64_t{1} << 62;

// The start of a small file (the files read here hold a line or a few), or nothing.
std::string read_text(const std::string& path) {
#if defined(O_CLOEXEC)
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#else
  const int fd = open(path.c_str(), O_RDONLY);
#endif
  if (fd < 0) return {};
  std::string text(4096, '\0');
  std::size_t size = 0;
  for (ssize_t got = 0; size < text.size(); size += static_cast<std::size_t>(got)) {
    got = read(fd, text.data() + size, text.size() - size);
    if (got <= 0) break;
  }
  close(fd);
  text.resize(size);
  return text;
}

// The number of bytes a control group file holds, white space around it aside, or `otherwise`
// when it holds anything else.
std::uint64_t parse_bytes(std::string_view text, std::uint64_t otherwise) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return otherwise;
  text = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : otherwise;
}

// A usage figure: bytes, or none when the file holds no number.
std::uint64_t parse_usage(std::string_view text) {
  return parse_bytes(text, 0);
}

// The room in the group at `dir` and every group above it, down to `top`.
std::uint64_t room_up_from(std::string dir, const std::string& top, const char* limit_file,
                           const char* usage_file) {
  std::uint64_t room = MemoryRoom::unlimited;
  for (;;) {
    const std::uint64_t limit = parse_memory_limit(read_text(dir + "/" + limit_file));
    if (limit != MemoryRoom::unlimited) {
      const std::uint64_t used = parse_usage(read_text(dir + "/" + usage_file));
      room = std::min(room, limit > used ? limit - used : 0);
    }
    if (dir.size() <= top.size()) return room;
    dir.erase(dir.rfind('/'));
  }
}

#if !defined(_WIN32)
// What the process maps now, from /proc/self/statm (its first field, in pages), or 0.
std::uint64_t mapped_bytes() {
  const std::string statm = read_text("/proc/self/statm");
  std::uint64_t pages = 0;
  if (std::from_chars(statm.data(), statm.data() + statm.size(), pages).ec != std::errc{}) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  return pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::uint64_t rlimit_room(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return MemoryRoom::unlimited;
  }
  const auto bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return bytes > used ? bytes - used : 0;
}
#endif

}  // namespace

std::uint64_t parse_memory_limit(std::string_view text) {
  const std::uint64_t limit = parse_bytes(text, MemoryRoom::unlimited);
  return limit >= no_limit_above ? MemoryRoom::unlimited : limit;
}

std::uint64_t cgroup_room(std::string_view proc_self_cgroup, const std::string& root) {
  std::uint64_t room = MemoryRoom::unlimited;
  while (!proc_self_cgroup.empty()) {
    const auto end = std::min(proc_self_cgroup.find('\n'), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(0, end);
    proc_self_cgroup.remove_prefix(std::min(end + 1, proc_self_cgroup.size()));
    // hierarchy-ID:controller-list:path
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (path.empty() || path.front() != '/') continue;
    if (path == "/") path.clear();
    if (line.substr(0, first) == "0" && controllers.empty()) {
      // Version 2: one hierarchy, at the root itself or, beside version 1, under unified/.
      for (const std::string& top : {root, root + "/unified"}) {
        room = std::min(room, room_up_from(top + path, top, "memory.max", "memory.current"));
      }
    } else {
      bool memory = false;
      for (std::string_view rest = controllers; !rest.empty();) {
        const auto comma = std::min(rest.find(','), rest.size());
        memory = memory || rest.substr(0, comma) == "memory";
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
      if (!memory) continue;
      const std::string top = root + "/memory";
      room = std::min(
          room, room_up_from(top + path, top, "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
  }
  return room;
}

std::uint64_t job_room(const JobLimits& job) {
  const auto room = [&](bool limited, std::uint64_t limit) {
    if (!limited) return MemoryRoom::unlimited;
    return limit > job.process_committed ? limit - job.process_committed : 0;
  };
  return std::min(room(job.process_limited, job.process_limit),
                  room(job.job_limited, job.job_limit));
}

#if defined(_WIN32)
MemoryRoom memory_room() {
  MemoryRoom room;
  BOOL in_job = FALSE;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job ||
      !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                 nullptr)) {
    return room;
  }
  JobLimits job;
  job.process_limited = (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY);
  job.process_limit = limits.ProcessMemoryLimit;
  job.job_limited = (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY);
  job.job_limit = limits.JobMemoryLimit;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    job.process_committed = counters.PrivateUsage;
  }
  room.address_space = job_room(job);
  return room;
}
bool address_space_limited() {
  return false;  // no address-space limit of its own: a job's cap is read as the room
}
#else
bool address_space_limited() {
  return rlimit_room(RLIMIT_AS, 0) != MemoryRoom::unlimited ||
         rlimit_room(RLIMIT_DATA, 0) != MemoryRoom::unlimited;
}

MemoryRoom memory_room() {
  MemoryRoom room;
  room.resident = cgroup_room(read_text("/proc/self/cgroup"), "/sys/fs/cgroup");
  const std::uint64_t mapped = mapped_bytes();
  room.address_space = std::min(rlimit_room(RLIMIT_AS, mapped), rlimit_room(RLIMIT_DATA, mapped));
  return room;
}
#endif

}  // namespace primes
