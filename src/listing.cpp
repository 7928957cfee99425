// A listing runs on the calling thread alone where the bound or the machine leaves one thread's
// worth of work or memory, and on a team of threads otherwise (team.cpp); a team that could not
// start a single thread leaves the work to the calling thread. On one thread each segment is
// sieved, then formatted and written a piece at a time, within the same small text room a team
// gives each thread.
#include "listing.hpp"

#include <new>

#include "exit_status.hpp"
#include "output/text_buffer.hpp"
#include "sieve/sieve.hpp"
#include "team/team.hpp"
#include "text/format_piece.hpp"

namespace primes {
namespace {

int list_on_one_thread(std::uint64_t last, const Layout& layout, Output& out,
                       const ListingOptions& options) {
  try {
    Sieve sieve(last, layout.sieve);
    if (layout.reserve_primes) sieve.reserve_whole_run(planning_horizon);
    TextBuffer text(layout.slot_bytes);
    std::uint64_t piece = 0;
    for (std::uint64_t segment = 0; segment <= last / 30; segment += layout.segment) {
      if (options.before_sieve) options.before_sieve(0, segment / layout.segment);
      const auto bits = sieve.sieve(segment);
      for (std::uint64_t offset = 0; offset < bits.size(); offset += layout.piece, ++piece) {
        if (options.before_format) options.before_format(0, piece);
        format_piece(bits, segment, offset, layout.piece, last, text);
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
    if (layout.team_size < 2) return list_on_one_thread(last, layout, out, options);
    Team team(last, layout, out, options);
    if (team.size() == 0) {
      return list_on_one_thread(last, plan_listing(last, 1, options), out, options);
    }
    return team.wait();
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
}

}  // namespace primes
