/*
 * Lists the processors the affinity mask allows and counts them, falling back on the hardware's
 * count when the list is empty.
 */
#include "cpus.hpp"

#include <sched.h>

#include <thread>

namespace primes {

unsigned usable_cpus() {
  const std::size_t listed = usable_cpu_list().size();
  if (listed > 0) return static_cast<unsigned>(listed);
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it can't tell.
  return count > 0 ? count : 1;
}

std::vector<int> usable_cpu_list() {
  std::vector<int> cpus;
#ifdef CPU_COUNT
  cpu_set_t set;
  // Pid 0 is the calling thread; on failure the list stays empty.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
#endif
  return cpus;
}

}  // namespace primes
