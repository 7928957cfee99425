// What a team does about the processors it shares with other processes: a pure decision from what
// the caller's thread reads at each look, so that tests can script the readings (governor.cpp says
// why it decides as it does).
#pragma once

#include <cstdint>
#include <optional>

#include "team/doorbell.hpp"

namespace primes {

// What one look read.
struct Readings {
  unsigned waited = 0;                   // the team's threads that waited to run since the last
  std::optional<double> busy_elsewhere;  // processors' worth other processes kept busy, if known
  unsigned starved = 0;       // of them, those that ran under a quarter of the time they could
  bool low_priority = false;  // whether the process runs below the default weight (nice above
                              // 0, SCHED_IDLE, a control group of less than the default CPU
                              // weight), where a held thread gets almost nothing
};

// What the team does until the next look: whether each thread holds a processor of its own (and
// watches rather than yields where it waits), and how many of its last threads stand down.
struct Decision {
  bool hold = false;
  unsigned stand_down = 0;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// A decision and what the next look starts from: the count of busy processors it came from,
// how many looks the team has held, and how many it keeps away from holding.
struct GovernorState {
  Decision decision;
  unsigned busy = 0;
  unsigned held_for = 0;
  unsigned rest = 0;       // looks left before the team may hold again
  unsigned next_rest = 0;  // the rest after the next hold that fails; 0: first_hold_rest
};

// A hold that has lasted this many looks with a third of the team or more starved still gives
// the threads nothing, and is let go: then the team stays away from holding for a rest of
// first_hold_rest looks, twice as long after each hold that fails again, up to longest_hold_rest.
inline constexpr unsigned hold_trial = 3;
inline constexpr unsigned first_hold_rest = 50;
inline constexpr unsigned longest_hold_rest = 1600;

// The state after a look that read `now`, for a team of `team` threads on `cpus` processors;
// holding only where `may_hold`, never at low priority, and not while resting from a hold that
// failed.
GovernorState decide(const GovernorState& before, const Readings& now, unsigned team, unsigned cpus,
                     bool may_hold);

// Whether a team of `team` threads, `waited` of which waited to run lately, should hold its
// processors, given whether it does now: from two thirds waiting on, until under a third do.
bool hold_processors(unsigned waited, unsigned team, bool holding);

// Whether a hold leaves too many of a team of `team` threads starved to go on: a third or more.
bool hold_fails(unsigned starved, unsigned team);

// How many processors other processes keep busy, `measured` of them lately, given the count
// taken at the look before: that count until the measure is 3/4 of a processor away from it.
unsigned busy_processors(double measured, unsigned before);

// How many threads of a team of `team` stand down while other processes keep `busy` of the
// `cpus` processors it may use busy: those the processors left to it can't run, while `busy` is
// under half the processors (from there on most threads wait to run, and the team holds its
// processors instead); never all.
unsigned threads_to_stand_down(unsigned busy, unsigned team, unsigned cpus);

// How a thread that found no work waits (doorbell.hpp): with a text slot free it waits for
// what other threads sieve or format, which comes soon, so it yields its processor, or watches
// while it holds one; with every slot waiting for the writer, which may wait on a slow reader,
// it sleeps.
inline Doorbell::Waiting how_to_wait(bool slot_free, bool held) {
  if (!slot_free) return Doorbell::Waiting::sleeping;
  return held ? Doorbell::Waiting::watching : Doorbell::Waiting::yielding;
}

// Whether thread `t` of a team of `team` is among the last `stand_down`; the first never is, so
// that someone carries the list.
inline bool stands_down(unsigned t, unsigned stand_down, unsigned team) {
  return t > 0 && t + stand_down >= team;
}

// A decision as one word, with a count of decisions made so that each thread sees a new one
// once: what the team publishes and each thread applies, whole, to itself.
inline std::uint64_t pack(const Decision& decision, std::uint32_t number) {
  return std::uint64_t{number} << 32 | std::uint64_t{decision.hold} << 31 |
         (decision.stand_down & 0x7fffffffu);
}
inline Decision unpack(std::uint64_t word) {
  return {(word >> 31 & 1) != 0, static_cast<unsigned>(word & 0x7fffffffu)};
}

}  // namespace primes
