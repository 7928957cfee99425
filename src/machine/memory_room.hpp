// How much more memory the process may take before the system refuses it or ends the process,
// so that a listing can size itself to fit rather than fail halfway.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace primes {

struct MemoryRoom {
  static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

  // Memory the process may still make resident: what its control groups allow, less what they
  // hold already. Past it the kernel ends the process.
  std::uint64_t resident = unlimited;
  // Address space it may still map (RLIMIT_AS and RLIMIT_DATA, less what it maps already): past
  // it an allocation fails. Thread stacks count here, though little of them becomes resident.
  std::uint64_t address_space = unlimited;

  bool limited() const { return resident != unlimited || address_space != unlimited; }
};

// What a Windows job object caps (JOB_OBJECT_LIMIT_PROCESS_MEMORY, JOB_OBJECT_LIMIT_JOB_MEMORY),
// in bytes of committed memory, and what this process has committed.
struct JobLimits {
  bool process_limited = false;
  std::uint64_t process_limit = 0;
  bool job_limited = false;
  std::uint64_t job_limit = 0;
  std::uint64_t process_committed = 0;
};

// The commit room those caps leave: the smaller of each cap less the process's own commit.
// Past it an allocation fails, so it is address space (memory_room() on Windows). The other
// processes of a job are not counted against its whole-job cap: the room may then be too large,
// and a listing that outgrows it fails with status 3, as it would with no room known.
std::uint64_t job_room(const JobLimits& job);

// The room the running process has now.
MemoryRoom memory_room();

// Whether an address-space or data limit (ulimit -v, ulimit -d) is set: two system calls and no
// file read, so cheap enough for the shortest list to ask.
bool address_space_limited();

// A limit as a control group file holds it: a number of bytes, "max" (version 2), or a value
// so large that it means no limit (version 1 writes 2^63 less a page). Unlimited when the text
// is none of these.
std::uint64_t parse_memory_limit(std::string_view text);

// The resident room left in the control groups that `proc_self_cgroup` (the text of
// /proc/self/cgroup) names, with the hierarchies mounted at `root` (/sys/fs/cgroup): the
// smallest of limit less usage over the group and each group above it, in version 2
// (memory.max, memory.current) or version 1's memory controller (memory.limit_in_bytes,
// memory.usage_in_bytes). Files that are missing or unreadable set no limit.
std::uint64_t cgroup_room(std::string_view proc_self_cgroup, const std::string& root);

}  // namespace primes
