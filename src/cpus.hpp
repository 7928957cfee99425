// How many processors the command may use.
#pragma once

namespace primes {

// The processors this process may run on (its affinity mask, so taskset limits it); at least 1.
unsigned usable_cpus();

}  // namespace primes
