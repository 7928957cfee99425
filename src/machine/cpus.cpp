// Linux gives the process's affinity mask (sched_getaffinity), which taskset and container
// limits narrow; Windows gives it too (GetProcessAffinityMask, which `start /affinity` narrows),
// but only within one processor group of at most 64 processors. A machine of more than 64
// counts them all and leaves the threads unpinned: the mask of one group would name the wrong
// processors in the others.
#include "machine/cpus.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <cstdint>
#else
#include <sched.h>
#endif

#include <thread>

namespace primes {

#if defined(_WIN32)
namespace {

// The process's affinity mask within its group; 0 where it can't be read or the machine has
// more than one group.
std::uint64_t affinity() {
  if (GetActiveProcessorGroupCount() > 1) return 0;
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return process;
}

}  // namespace

unsigned usable_cpus() {
  if (const std::uint64_t mask = affinity()) return static_cast<unsigned>(std::popcount(mask));
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count > 0) return count;
  const unsigned others = std::thread::hardware_concurrency();
  return others > 0 ? others : 1;
}

std::vector<int> usable_cpu_list() {
  std::vector<int> cpus;
  const std::uint64_t mask = affinity();
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (mask >> cpu & 1) cpus.push_back(cpu);
  }
  return cpus;
}
#else
#ifdef CPU_COUNT
namespace {

// The process's affinity mask; false where it can't be read.
bool affinity(cpu_set_t& set) {
  return sched_getaffinity(0, sizeof set, &set) == 0;
}

}  // namespace
#endif

// Counted without a list: the command asks this before anything else, with no room to allocate
// in yet where memory is short.
unsigned usable_cpus() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (affinity(set)) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

std::vector<int> usable_cpu_list() {
  std::vector<int> cpus;
#ifdef CPU_COUNT
  cpu_set_t set;
  if (affinity(set)) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
#endif
  return cpus;
}
#endif

}  // namespace primes
