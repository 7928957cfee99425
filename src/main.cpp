// primes BOUND: writes every prime up to BOUND, each as decimal digits followed by a tab, and tells
// how the run ended by its exit status alone (exit_status.hpp). main is the story of a run in the
// order its data flows, the argument's text, the bound, the primes, the bytes; each step is a unit
// of its own below src/, which the tests drive without a process.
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

  // The primes up to it go to standard output, found and formatted on every usable processor; the
  // process ends as soon as the whole list is out, not once every thread has wound down.
  primes::Output out(STDOUT_FILENO);
  return primes::list_primes(*last, out, {.team = {.end_process_when_whole = true}});
}
