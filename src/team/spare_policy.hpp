// What the team's spare does again, decided from a view of the ledgers and the writer taken by
// the caller, with no threads and no clock of its own, so that tables of cases can hold it
// (spare_policy.cpp says why it decides as it does; team.cpp carries it out).
#pragma once

#include <cstdint>
#include <optional>

namespace primes {

// A thread's hold on a unit is overdue once it has lasted three times what a unit took lately
// (Ledger::patience), and never before these floors, in nanoseconds.
inline constexpr std::int64_t sieve_patience_floor = 200'000;
inline constexpr std::int64_t format_patience_floor = 100'000;

// A unit as one look at its ledger found it: nobody has it, a thread holds it (for less than its
// patience, or longer), the spare has taken it over, or it is done.
enum class UnitState { free, held, overdue, taken_over, done };

// What the spare's sieving looks at.
struct SieveView {
  std::uint64_t frontier = 0;    // the segment the next piece to format is in
  std::uint64_t handed_out = 0;  // the segments handed out to threads; nobody has started the rest
  unsigned team = 0;             // the team's threads: how many segments past the frontier it looks
  std::optional<std::uint64_t> spare_last;  // the last segment the spare sieved, if any
  bool list_waited = false;  // the list has written all there is and waited a patience since
};

// A segment to sieve again, and whether a thread has started it (then the spare takes it over).
struct SieveAgain {
  std::uint64_t segment = 0;
  bool take_over = false;
  friend bool operator==(const SieveAgain&, const SieveAgain&) = default;
};

// The segment the spare sieves again, if any: the first not done from the frontier, and only
// if it lies within a segment a thread past it and past the last the spare sieved (its sieve
// only moves forward); then if a thread holds it overdue, or, not started, if the list has
// waited. `state_of(s)` tells what the ledger shows of segment s.
template <class StateOf>
std::optional<SieveAgain> segment_to_sieve_again(const SieveView& view, StateOf state_of) {
  std::uint64_t s = view.frontier;
  while (s < view.handed_out && state_of(s) == UnitState::done) ++s;
  if (s >= view.handed_out || s >= view.frontier + view.team) return std::nullopt;
  // Only the first: sieved again past one still being sieved, the spare could not come back for
  // that one, were its thread stopped next.
  if (view.spare_last && s <= *view.spare_last) return std::nullopt;
  switch (state_of(s)) {
    case UnitState::overdue:
      return SieveAgain{s, true};
    case UnitState::free:
      if (view.list_waited) return SieveAgain{s, false};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Whether the spare formats again the next piece to write: handed out to a thread (it is below
// `next_piece`, the next nobody has taken) and overdue in its hands.
bool piece_to_format_again(std::uint64_t next_to_write, std::uint64_t next_piece,
                           std::uint64_t pieces, UnitState state);

// How long an idle thread waits before it looks again whether the list waits too long, in
// nanoseconds, 0 for until it is woken: never without a spare; the shorter patience only while
// the next piece to write is being formatted.
std::int64_t look_again_in(bool spare, bool next_being_formatted, std::int64_t sieve_patience,
                           std::int64_t format_patience);

}  // namespace primes
