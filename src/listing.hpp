// A whole listing: every prime up to a bound, found, formatted and written in order.
#pragma once

#include <cstdint>

#include "layout.hpp"
#include "output/output.hpp"

namespace primes {

// Writes every prime up to `last` to `out` in increasing order, each as decimal digits and a tab,
// on up to `threads` threads. Returns the exit status (exit_status.hpp): listed only when every
// byte of the list was written; out_of_memory, with an exact prefix of the list written, when
// memory ran out. Threads that can't be started are done without.
int list_primes(std::uint64_t last, Output& out, unsigned threads,
                const ListingOptions& options = {});

// As above, on a thread for each processor the process may use, and with the team's threads kept
// on those processors when it holds them: the command's way. The processors are read once, here.
int list_primes(std::uint64_t last, Output& out, const ListingOptions& options);

}  // namespace primes
