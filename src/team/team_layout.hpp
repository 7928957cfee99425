// The layout of one listing: how its bitmap is cut into segments and pieces, and how its
// threads share them. plan_listing (layout.hpp) makes it once, counts included, and the team and
// the calling thread alone only read it, so that no part works a count out again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "output/output.hpp"
#include "sieve/sieve.hpp"

namespace primes {

struct Layout {
  unsigned team_size;      // the threads that sieve and format, or 1 for the calling thread alone
  SieveSizes sieve;        // how each thread's sieve cuts its work
  std::uint64_t segment;   // wheel bytes of one sieve segment: sieve.segment_bytes
  std::uint64_t piece;     // wheel bytes formatted into one text slot, a multiple of 8 that
                           // divides the segment
  std::size_t slots;       // text slots, shared by all threads, a multiple of team_size
  std::size_t slot_bytes;  // the text room of each slot
  Output::Pages pages;     // how text goes into a pipe: copied, unless the team is large
  bool reserve_primes;     // whether each sieve takes room for all its primes up front

  // The counts of the list up to its bound. The last segment and piece each hold the bound's
  // byte, and none lies wholly past it, so that the list has all its text once every piece is
  // written, and only then. A team's threads take the segments one at a time (layout.cpp says
  // why).
  std::uint64_t segments;
  std::uint64_t pieces_per_segment;  // segment / piece
  std::uint64_t pieces;

  // Whether a team keeps a spare to redo what stopped threads hold (team.cpp): not where memory
  // is short, which is where each sieve reserves its primes.
  bool spare() const { return !reserve_primes; }

  // The pieces of segment number `segment`: all of a segment's, but for the last segment's.
  std::uint64_t pieces_in(std::uint64_t segment) const {
    return std::min(pieces_per_segment, pieces - segment * pieces_per_segment);
  }
};

// Teams of this many threads or more may give their text's pages to a pipe (layout.cpp says why).
inline constexpr unsigned give_pages_from = 6;

// Each thread of a team sieves into this many bitmaps of one segment each, in turn.
inline constexpr unsigned bitmaps_per_thread = 2;

// Threads are started with small stacks (the work needs a few KiB) rather than the default 8 MiB,
// so that an address-space limit leaves room for all of them.
inline constexpr std::size_t thread_stack_bytes = 512 * 1024;

// Memory is planned, and the sieving primes' room taken up front under a limit, for the sieving
// primes a run holds by the time it reaches 2^40 (82,000 of them): a run that goes further takes
// hours, and its sieve grows as it goes.
inline constexpr std::uint64_t planning_horizon = std::uint64_t{1} << 40;

}  // namespace primes
