// The spare redoes work that a thread the scheduler has stopped holds, so that the list does not
// wait out the stop. It sieves again the first segment from where the list is that a thread has
// held too long, or that nobody has started while the list waits, and formats again the next
// piece to write once its thread has held it too long: 10^11 with 12 of 15 cores busy took 0.84
// of the time with both, and as long as without a spare with either alone (7893ccc).
//
// Too long is three times what a unit took lately, so that the spare does not race threads that
// are merely slower than the mean, and at least 0.2 ms for a segment and 0.1 ms for a piece.
// Sieving again only once the list has waited, rather than once a hold is overdue, left busy
// machines as slow as with no spare. The spare's sieve, like every thread's, moves only forward:
// a jump back would rebuild its sieving primes from the start.
//
// An idle thread looks again after a patience: with no spare there is nothing to look for, and
// while the writer waits for a slow reader, looks as often as a piece takes to format would cost
// processor time the list does not need.
#include "team/spare_policy.hpp"

#include <algorithm>

namespace primes {

bool piece_to_format_again(std::uint64_t next_to_write, std::uint64_t next_piece,
                           std::uint64_t pieces, UnitState state) {
  return next_to_write < pieces && next_to_write < next_piece && state == UnitState::overdue;
}

std::int64_t look_again_in(bool spare, bool next_being_formatted, std::int64_t sieve_patience,
                           std::int64_t format_patience) {
  if (!spare) return 0;
  return next_being_formatted ? std::min(sieve_patience, format_patience) : sieve_patience;
}

}  // namespace primes
