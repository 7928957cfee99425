// How many processors the command may use, and which.
#pragma once

#include <vector>

namespace primes {

// The processors this process may run on (its affinity mask, so taskset limits it); at least 1.
unsigned usable_cpus();

// The numbers of those processors, in order, for threads to be kept on; empty where the mask
// can't be read.
std::vector<int> usable_cpu_list();

}  // namespace primes
