// How a listing shares its work out among threads, and the memory that takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "machine/cache_sizes.hpp"
#include "machine/memory_room.hpp"
#include "output/output.hpp"
#include "sieve/sieve.hpp"
#include "team/governor.hpp"
#include "team/processor_share.hpp"
#include "team/team_event.hpp"

namespace primes {

// How a listing may share its work out; the defaults are the command's.
struct ListingOptions {
  std::size_t segment_bytes = 0;       // the sieve's segment, a power of two; 0 for the fastest
  std::optional<CacheSizes> caches{};  // the caches to size the sieve for; unset: this machine's
  std::size_t chunk_segments = 1;      // the segments in a run that one thread sieves
  std::size_t text_bytes = 6 << 20;    // what all text slots together may take
  Output::Pages pages = Output::Pages::either;  // how a team's text may go into a pipe
  std::optional<MemoryRoom> room{};  // the memory the listing may take; unset: what the system says
  // Whether a team holds its processors (governor.hpp); unset: while most of its threads wait
  // to run.
  std::optional<bool> hold_processors{};
  // How many of a team's threads stand down once their chunk is done (governor.hpp); unset: as
  // many as the processors other processes keep busy leave no room for.
  std::optional<unsigned> stand_down{};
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

// How a listing shares its work out (layout.cpp says why).
struct Layout {
  unsigned team_size;      // the threads that sieve and format, or 1 for the calling thread alone
  SieveSizes sieve;        // how each thread's sieve cuts its work
  std::uint64_t segment;   // wheel bytes of one sieve segment: sieve.segment_bytes
  std::uint64_t chunk;     // wheel bytes of one chunk: a run of whole segments one thread sieves
  std::uint64_t piece;     // wheel bytes formatted into one text slot, a multiple of 8 that
                           // divides the segment
  std::size_t slots;       // text slots, shared by all threads, a multiple of team_size
  std::size_t slot_bytes;  // the text room of each slot
  Output::Pages pages;     // how text goes into a pipe: copied, unless the team is large
  bool reserve_primes;     // whether each sieve takes room for all its primes up front

  // Whether a team keeps a spare to redo what stopped threads hold (team.cpp): not where memory
  // is short, which is where each sieve reserves its primes.
  bool spare() const { return !reserve_primes; }
};

// Teams of this many threads or more may give their text's pages to a pipe (layout.cpp says why).
inline constexpr unsigned give_pages_from = 6;

// Each thread sieves into this many bitmaps of one segment each, in turn.
inline constexpr unsigned bitmaps_per_thread = 2;

// Threads are started with small stacks (the work needs a few KiB) rather than the default 8 MiB,
// so that an address-space limit leaves room for all of them.
inline constexpr std::size_t thread_stack_bytes = 512 * 1024;

// The layout of a listing of the primes up to `last` on up to `threads` threads, within the
// memory the options allow.
Layout plan_listing(std::uint64_t last, unsigned threads, const ListingOptions& options = {});

// Memory is planned, and the sieving primes' room taken up front under a limit, for the sieving
// primes a run holds by the time it reaches 2^40 (82,000 of them): a run that goes further takes
// hours, and its sieve grows as it goes.
inline constexpr std::uint64_t planning_horizon = std::uint64_t{1} << 40;

// Room for the text of a piece, per byte of its bitmap: the densest stretch, the first, takes at
// most 17 (78498 primes below 10^6, 7 bytes or fewer each, from 32 KiB of bitmap). A buffer grows
// if ever a piece needs more.
inline constexpr std::size_t text_per_byte = 18;

}  // namespace primes
