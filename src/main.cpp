// primes BOUND: writes every prime up to BOUND, each as decimal digits followed by a tab.
#include <unistd.h>

#include "argument.hpp"
#include "exit_status.hpp"
#include "listing.hpp"
#include "output/output.hpp"

int main(int argc, char* argv[]) {
  // The text becomes a single-precision bound, and the bound the last integer to consider.
  const float bound = primes::read_bound(argc > 1 ? argv[1] : "");
  const auto last = primes::last_candidate(bound);
  if (!last) return primes::exit_status::bound_too_large;

  // The primes up to it go to standard output, found and formatted on every usable processor.
  primes::Output out(STDOUT_FILENO);
  return primes::list_primes(*last, out, {.team = {.end_process_when_whole = true}});
}
