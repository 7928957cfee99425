// The bitmap is cut into segments (the sieve's best length for the machine's caches, sieve.cpp),
// and each thread of a team takes the next segment nobody has started, sieves it into one of its
// own two bitmaps, in turn, and formats the next piece of bitmap (8 or 16 KiB here, 140 or 280 KiB
// of text) into one of its own text slots, in order, whoever's bitmap it is in (team.cpp).
//
// Why one segment at a time, not runs of several: a thread the scheduler stops holds up the list
// for every segment it has taken. What one at a time costs is a jump of each thread's sieving
// primes over the others' segments for every segment, one division for a medium prime
// (wheel.hpp): runs of two took as long on a quiet machine, and longer on a busy one, where 10^11
// on 15 threads with 8 of 15 cores kept busy took 0.86 of the time with one (caeee98). Runs
// longer than a thread has bitmaps wait on the others' segments after them: four segments to a
// thread's two bitmaps took 6.4 times as long as two (90403d4).
//
// Why pieces: a thread's text can only go out once the text before it has, so the text of work in
// progress must be held, and that is what bounds memory. Formatting in small pieces shared by
// all threads keeps the text held to a few pieces per thread while each thread still sieves
// whole segments; with a whole segment's text per slot (4.6 MB) 15 threads would need 140 MB.
//
// How large a piece: each costs a write and a turn at the ledgers, so a team takes the largest that
// keeps its text where it is copied out. A team that copies its text (fewer than six threads) takes
// the largest piece whose slot fits in a core's L2, as the thread that formats a piece is most
// often the one to write it: 16 KiB on a 512 KiB L2. On a Zen 3 (AVX2 path, against 115c3b6)
// that took 0.98x the time of 8 KiB's into /dev/null at 10^10 on 2 and 4 cores and at 10^11 on 4,
// as long with two of four threads stopped at a time, but 1.03x to 1.04x into cat at 2^31 and
// 10^11 on 4 cores. A team that gives a pipe its pages takes 8 KiB: 16 KiB took 1.04x to 1.11x
// the time of 8 KiB's at 2^31 into cat on 6 cores.

// Why only teams of six or more give pages to a pipe (output.cpp): fresh pages cost processor
// time that fewer threads can't spare. On four, giving gained nothing into cat at 2^31 and
// ranged from 18% faster to 8% slower at 10^10; on six it was 1.3 to 1.4 times as fast.
//
// Memory: the slots together take at most 6 MiB (two per thread on 15 threads, up to eight on
// fewer), each thread 512 KiB of bitmaps and its sieving primes (27,000 of them at 10^11). Threads
// are capped at 16, which keeps a run at 10^11 within 24 MiB however many processors there are.
// Under a memory limit (memory_room.hpp) the team and its text shrink to fit the room, down to
// one thread with small pieces, so that the kernel never ends a run that fewer threads could
// finish: the estimate below counts what each part takes at its fullest, plus a pipe's buffer.
#include "layout.hpp"

#include <algorithm>
#include <bit>

#include "sieve/sieve.hpp"

namespace primes {
namespace {

constexpr unsigned max_threads = 16;
constexpr std::size_t max_slots_per_thread = 8;

// The calling thread alone writes a piece at a time too, and a piece of 64 KiB (1.1 MiB of text)
// writes as fast as a whole segment's 4.6 MiB did.
constexpr std::uint64_t one_thread_piece_bytes = 64 * 1024;

// The piece of a team that gives a pipe its pages (the comment at the top says why).
constexpr std::uint64_t giving_piece_bytes = 8 * 1024;

// The largest piece a team takes: for a team that copies its text, the largest whose slot fits in
// a core's L2, but no smaller than a giving team's and no larger than one thread's.
std::uint64_t most_team_piece_bytes(std::size_t l2_bytes, Output::Pages pages) {
  if (pages != Output::Pages::copy) return giving_piece_bytes;
  return std::clamp<std::uint64_t>(std::bit_floor(l2_bytes / text_per_byte), giving_piece_bytes,
                                   one_thread_piece_bytes);
}

// The smallest pieces taken when memory is short: 9 KiB of text for a team, 18 KiB for one thread,
// still fair writes. Pieces of a few bytes would fit anywhere, but a write per few primes takes a
// hundred times as long: where even these do not fit, the run tries them and may run out.
constexpr std::uint64_t least_team_piece_bytes = 512;
constexpr std::uint64_t least_one_thread_piece_bytes = 1024;

// What a run holds besides its threads' own: the allocator's slack, and, resident but not
// mapped, a pipe's buffer (1 MiB, charged to the writer's control group).
constexpr std::uint64_t slack_bytes = 512 * 1024;
constexpr std::uint64_t pipe_bytes = 1024 * 1024;
// What each thread takes besides its bitmaps, text and sieving primes: the part of its stack it
// touches, its control block, its share of the allocator.
constexpr std::uint64_t thread_bytes = 64 * 1024;

// Listings whose memory stays below this read no control group's limit (plan_listing).
constexpr std::uint64_t least_limit_read = 4 * 1024 * 1024;

// The caches a listing is sized for, and its sieve's sizes.
struct Sizing {
  CacheSizes caches;
  SieveSizes sieve;
};

// The sizes of the sieve: the machine's, but for a bound below one whole segment a segment just
// long enough, so that a short list does not pay for clearing 256 KiB: `primes 1000` starts and
// ends as fast as a plain C program. Up to 64 KiB of bitmap (about 2 million) the caches' sizes
// are not even read: the dozen files that say them take longer than the whole list, which one
// segment's thread lists alone. Unread, they are taken to be the fallback's.
Sizing sizing(std::uint64_t bytes, const ListingOptions& options) {
  const CacheSizes given = options.caches ? *options.caches : fallback_cache_sizes;
  if (options.segment_bytes) return {given, SieveSizes::for_segment(options.segment_bytes)};
  const std::uint64_t needed = std::bit_ceil(std::max<std::uint64_t>(bytes, 8));
  if (needed <= 64 * 1024 && !options.caches) {
    return {given, SieveSizes::for_segment(static_cast<std::size_t>(needed))};
  }
  const CacheSizes caches = options.caches ? *options.caches : machine_cache_sizes();
  const SieveSizes sizes = sieve_sizes_for(caches);
  return {caches, needed < sizes.segment_bytes
                      ? SieveSizes::for_segment(static_cast<std::size_t>(needed))
                      : sizes};
}

// The team's layout for a text budget of `text_bytes`.
Layout team_layout(unsigned threads, const Sizing& sizing, std::size_t text_bytes,
                   const ListingOptions& options) {
  Layout layout{};
  layout.team_size = threads;
  layout.sieve = sizing.sieve;
  const std::uint64_t segment = layout.segment = sizing.sieve.segment_bytes;
  layout.pages = threads >= give_pages_from ? options.pages : Output::Pages::copy;
  // At least two slots for each thread, so that all can format at once.
  const std::uint64_t fit = text_bytes / (2 * std::uint64_t{threads} * text_per_byte);
  layout.piece = std::clamp<std::uint64_t>(
      std::bit_floor(std::max<std::uint64_t>(fit, 1)), 8,
      std::min(most_team_piece_bytes(sizing.caches.l2_bytes, layout.pages), segment));
  layout.slot_bytes = static_cast<std::size_t>(layout.piece * text_per_byte);
  layout.slots = threads * std::clamp<std::size_t>(text_bytes / (threads * layout.slot_bytes), 2,
                                                   max_slots_per_thread);
  return layout;
}

Layout one_thread_layout(const SieveSizes& sieve, std::size_t text_bytes) {
  Layout layout{};
  layout.team_size = 1;
  layout.sieve = sieve;
  const std::uint64_t segment = layout.segment = sieve.segment_bytes;
  layout.piece = std::clamp<std::uint64_t>(
      std::bit_floor(std::max<std::uint64_t>(text_bytes / text_per_byte, 1)), 8,
      std::min(one_thread_piece_bytes, segment));
  layout.slots = 1;
  layout.slot_bytes = static_cast<std::size_t>(layout.piece * text_per_byte);
  layout.pages = Output::Pages::copy;
  return layout;
}

// The memory a layout takes at its fullest, resident and mapped.
struct Footprint {
  std::uint64_t resident;
  std::uint64_t address_space;
};

Footprint footprint(const Layout& layout, std::uint64_t last) {
  // A sieve's own footprint counts the bitmap it makes for the calling thread alone; a team's
  // threads sieve into two bitmaps of their own instead.
  const std::uint64_t bitmaps =
      layout.team_size > 1 ? (bitmaps_per_thread - 1) * (layout.segment + 8) : 0;
  const std::uint64_t per_thread =
      Sieve::footprint_bytes(std::min(last, planning_horizon), layout.sieve) + bitmaps +
      thread_bytes;
  const std::uint64_t mapped =
      slack_bytes + layout.team_size * per_thread + std::uint64_t{layout.slots} * layout.slot_bytes;
  const std::uint64_t stacks = layout.team_size > 1 ? layout.team_size * thread_stack_bytes : 0;
  return {pipe_bytes + mapped, mapped + stacks};
}

bool fits(const Layout& layout, std::uint64_t last, const MemoryRoom& room) {
  const Footprint need = footprint(layout, last);
  return need.resident <= room.resident && need.address_space <= room.address_space;
}

// The layout, but for its counts, of a listing on up to `threads` threads, as many as its
// segments.
Layout fitted_layout(std::uint64_t last, unsigned threads, const Sizing& sizing,
                     const ListingOptions& options) {
  const std::size_t one_thread_text = one_thread_piece_bytes * text_per_byte;
  const Layout unlimited = threads < 2 ? one_thread_layout(sizing.sieve, one_thread_text)
                                       : team_layout(threads, sizing, options.text_bytes, options);
  // A short list reads no control group's limit: its dozen files take longer than the list, and
  // such a list takes less memory than the shell that started it. An address-space limit is
  // always heeded, as it costs no file to ask: the program alone maps about 4.3 MiB, so a limit
  // just above that leaves less room than even a short list's text (ulimit -v 4864 ended 10^6
  // on one thread with status 3, where text sized to the room lists it).
  if (!options.room && footprint(unlimited, last).address_space < least_limit_read &&
      !address_space_limited()) {
    return unlimited;
  }
  const MemoryRoom room = options.room ? *options.room : memory_room();
  if (!room.limited()) return unlimited;

  // The largest team that fits, each with at least two slots of the smallest pieces; then one
  // thread with whatever text room is left, at least a few bytes of bitmap a piece.
  for (; threads >= 2; --threads) {
    for (std::size_t text = options.text_bytes;; text /= 2) {
      Layout layout = team_layout(threads, sizing, text, options);
      if (fits(layout, last, room)) {
        layout.reserve_primes = true;
        return layout;
      }
      if (layout.piece <= least_team_piece_bytes) break;
    }
  }
  for (std::size_t text = one_thread_text;; text /= 2) {
    Layout layout = one_thread_layout(sizing.sieve, text);
    layout.reserve_primes = true;
    if (layout.piece <= least_one_thread_piece_bytes || fits(layout, last, room)) return layout;
  }
}

}  // namespace

Layout plan_listing(std::uint64_t last, unsigned threads, const ListingOptions& options) {
  const std::uint64_t bytes = last / 30 + 1;  // of the bitmap up to the bound
  const Sizing sized = sizing(bytes, options);
  const std::uint64_t segments = (bytes - 1) / sized.sieve.segment_bytes + 1;
  threads = static_cast<unsigned>(
      std::min<std::uint64_t>(std::clamp(threads, 1u, max_threads), segments));
  Layout layout = fitted_layout(last, threads, sized, options);
  layout.segments = segments;
  layout.pieces_per_segment = layout.segment / layout.piece;
  layout.pieces = (bytes - 1) / layout.piece + 1;
  return layout;
}

}  // namespace primes
