#include "machine/cpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace primes {
namespace {

// Narrows the process to the one processor `cpu`, as taskset -c or start /affinity would; false
// where the system can't.
bool pin_process_to(int cpu) {
#if defined(_WIN32)
  return SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR{1} << cpu) != 0;
#elif defined(CPU_SET)
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
#else
  (void)cpu;
  return false;
#endif
}

// Puts the process back on all of `cpus`.
void unpin_process(const std::vector<int>& cpus) {
#if defined(_WIN32)
  DWORD_PTR mask = 0;
  for (const int cpu : cpus) mask |= DWORD_PTR{1} << cpu;
  SetProcessAffinityMask(GetCurrentProcess(), mask);
#elif defined(CPU_SET)
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
#else
  (void)cpus;
#endif
}

// The count and the list name the same processors, and follow the process's affinity when it is
// narrowed to one processor, the last of those it may use.
TEST(Cpus, CountAndListFollowTheAffinity) {
  const std::vector<int> cpus = usable_cpu_list();
  if (cpus.empty()) GTEST_SKIP() << "the affinity can't be read here";
  EXPECT_EQ(usable_cpus(), cpus.size());
  EXPECT_TRUE(std::is_sorted(cpus.begin(), cpus.end()));
  const int last = cpus.back();
  if (!pin_process_to(last)) GTEST_SKIP() << "the affinity can't be narrowed here";
  const unsigned pinned_count = usable_cpus();
  const std::vector<int> pinned = usable_cpu_list();
  unpin_process(cpus);
  EXPECT_EQ(pinned_count, 1u);
  EXPECT_EQ(pinned, std::vector<int>{last});
  EXPECT_EQ(usable_cpu_list(), cpus);
}

}  // namespace
}  // namespace primes
