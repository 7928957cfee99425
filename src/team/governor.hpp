// What a team does about the processors it shares with other processes: a pure decision from what
// the caller's thread reads at each look, so that tests can script the readings (governor.cpp says
// why it decides as it does).
#pragma once

#include <cstdint>
#include <optional>

namespace primes {

// What one look read.
struct Readings {
  unsigned waited = 0;                   // the team's threads that waited to run since the last
  std::optional<double> busy_elsewhere;  // processors' worth other processes kept busy, if known
};

// What the team does until the next look: whether each thread holds a processor of its own (and
// watches rather than yields where it waits), and how many of its last threads stand down.
struct Decision {
  bool hold = false;
  unsigned stand_down = 0;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// A decision and the count of busy processors it came from, which the next look starts from.
struct GovernorState {
  Decision decision;
  unsigned busy = 0;
};

// The state after a look that read `now`, for a team of `team` threads on `cpus` processors;
// holding only where `may_hold`.
GovernorState decide(const GovernorState& before, const Readings& now, unsigned team, unsigned cpus,
                     bool may_hold);

// Whether a team of `team` threads, `waited` of which waited to run lately, should hold its
// processors, given whether it does now: from two thirds waiting on, until under a third do.
bool hold_processors(unsigned waited, unsigned team, bool holding);

// How many processors other processes keep busy, `measured` of them lately, given the count
// taken at the look before: that count until the measure is 3/4 of a processor away from it.
unsigned busy_processors(double measured, unsigned before);

// How many threads of a team of `team` stand down while other processes keep `busy` of the
// `cpus` processors it may use busy: those the processors left to it can't run, while `busy` is
// under half the processors (from there on most threads wait to run, and the team holds its
// processors instead); never all.
unsigned threads_to_stand_down(unsigned busy, unsigned team, unsigned cpus);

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
