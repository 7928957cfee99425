// How a team may be told to run, and the hooks tests drive it by. The listing's planning options
// (layout.hpp) hold these, so that a team sees only what concerns its threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "team/governor.hpp"
#include "team/processor_share.hpp"
#include "team/team_event.hpp"

namespace primes {

// The defaults are the command's, but for end_process_when_whole.
struct TeamOptions {
  // Whether a team holds its processors (governor.hpp); unset: while most of its threads wait
  // to run.
  std::optional<bool> hold_processors{};
  // How many of a team's threads stand down once the segment they are on is done
  // (governor.hpp); unset: as many as the processors other processes keep busy leave no room for.
  std::optional<unsigned> stand_down{};
  // The processors a team keeps its threads on when it holds them, in order; unset: those the
  // process may use (tests name one that does not exist, so that a hold is refused).
  std::optional<std::vector<int>> cpus{};
  // What the caller's thread of a team reads at look number `look` (from 0, every 10 ms), in
  // place of what the kernel counts; none: the kernel's counts (tests script the governor here).
  std::function<std::optional<Readings>(unsigned look)> readings{};
  // What thread `thread` of a team reads of its own run times when it judges its share
  // (starvation.hpp), in place of what the kernel counts; none: the kernel's counts.
  std::function<std::optional<RunTimes>(unsigned thread)> run_times{};
  // Whether the process ends, with status 0, as soon as a team has written the whole list, rather
  // than once its threads have wound down: the command's way (a thread the scheduler keeps
  // stopped may take a second to run again, and to leave); tests keep their process.
  bool end_process_when_whole = false;
  // Called by a thread (0 on the calling thread alone) before it sieves segment number
  // `segment`, and before it formats piece number `piece`: tests stall threads or make memory
  // run out here (by throwing std::bad_alloc).
  std::function<void(unsigned thread, std::uint64_t segment)> before_sieve{};
  std::function<void(unsigned thread, std::uint64_t piece)> before_format{};
  // Called by a team's thread when it has done a unit of work, or been beaten to it, or taken it
  // over with the spare (team_event.hpp): `unit` is the segment or piece number.
  std::function<void(TeamEvent event, unsigned thread, std::uint64_t unit)> on_event{};
};

}  // namespace primes
