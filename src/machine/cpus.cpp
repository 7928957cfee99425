#include "machine/cpus.hpp"

#include <sched.h>

#include <thread>

namespace primes {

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

}  // namespace primes
