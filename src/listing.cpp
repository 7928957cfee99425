// A listing runs on the calling thread alone where the bound or the machine leaves one thread's
// worth of work or memory, and on a team of threads otherwise (team.cpp); a team that could not
// start a single thread leaves the work to the calling thread. On one thread each segment is
// sieved, then formatted and written a piece at a time into one text buffer: pieces larger than a
// team's (layout.cpp sizes both), which write as fast as a whole segment's text in a quarter of
// its room.
#include "listing.hpp"

#include <new>

#include "exit_status.hpp"
#include "machine/cpus.hpp"
#include "output/text_buffer.hpp"
#include "sieve/sieve.hpp"
#include "team/team.hpp"
#include "text/format_piece.hpp"

namespace primes {
namespace {

int list_on_one_thread(std::uint64_t last, const Layout& layout, Output& out,
                       const TeamOptions& hooks) {
  try {
    Sieve sieve(last, layout.sieve);
    if (layout.reserve_primes) sieve.reserve_whole_run(planning_horizon);
    TextBuffer text(layout.slot_bytes);
    for (std::uint64_t segment = 0; segment < layout.segments; ++segment) {
      if (hooks.before_sieve) hooks.before_sieve(0, segment);
      const std::uint64_t first_byte = segment * layout.segment;
      const auto bits = sieve.sieve(first_byte);
      const std::uint64_t first_piece = segment * layout.pieces_per_segment;
      for (std::uint64_t p = 0; p < layout.pieces_in(segment); ++p) {
        if (hooks.before_format) hooks.before_format(0, first_piece + p);
        format_piece(bits, first_byte, p * layout.piece, layout.piece, last, text);
        if (!out.write(text.data(), text.size())) return exit_status::write_failed;
      }
    }
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
  return exit_status::listed;
}

}  // namespace

int list_primes(std::uint64_t last, Output& out, unsigned threads, const ListingOptions& options) {
  if (last < 2) return exit_status::listed;
  try {
    const Layout layout = plan_listing(last, threads, options);
    if (layout.team_size < 2) return list_on_one_thread(last, layout, out, options.team);
    Team team(last, layout, out, options.team);
    if (team.size() == 0) {
      return list_on_one_thread(last, plan_listing(last, 1, options), out, options.team);
    }
    return team.wait();
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
}

int list_primes(std::uint64_t last, Output& out, const ListingOptions& options) {
  if (last < 2) return exit_status::listed;
  // Read within the listing's care of memory: where allocations fail from the first, the command
  // ends with out_of_memory, not by std::terminate.
  try {
    ListingOptions on_these = options;
    on_these.team.cpus = usable_cpu_list();
    const std::size_t count = on_these.team.cpus->size();
    return list_primes(last, out, count > 0 ? static_cast<unsigned>(count) : usable_cpus(),
                       on_these);
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
}

}  // namespace primes
