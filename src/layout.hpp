// How a listing shares its work out among threads, and the memory that takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/cache_sizes.hpp"
#include "machine/memory_room.hpp"
#include "output/output.hpp"
#include "team/team_layout.hpp"
#include "team/team_options.hpp"

namespace primes {

// How a listing may share its work out; the defaults are the command's.
struct ListingOptions {
  std::size_t segment_bytes = 0;       // the sieve's segment, a power of two; 0 for the fastest
  std::optional<CacheSizes> caches{};  // sizes sieve and pieces; unset: this machine's caches
  std::size_t text_bytes = 6 << 20;    // what all text slots together may take
  Output::Pages pages = Output::Pages::either;  // how a team's text may go into a pipe
  std::optional<MemoryRoom> room{};  // the memory the listing may take; unset: what the system says
  TeamOptions team{};                // how its team runs, and the hooks tests drive it by
};

// The layout of a listing of the primes up to `last` on up to `threads` threads, within the
// memory the options allow.
Layout plan_listing(std::uint64_t last, unsigned threads, const ListingOptions& options = {});

// Room for the text of a piece, per byte of its bitmap: the densest stretch, the first, takes at
// most 17 (78498 primes below 10^6, 7 bytes or fewer each, from 32 KiB of bitmap). A buffer grows
// if ever a piece needs more.
inline constexpr std::size_t text_per_byte = 18;

}  // namespace primes
