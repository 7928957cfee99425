// A whole listing: every prime up to a bound, found, formatted and written in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output.hpp"

namespace primes {

// How a listing may share its work out; the defaults are the command's.
struct ListingOptions {
  std::size_t segment_bytes = 0;     // the sieve's segment, a power of two; 0 for the fastest
  std::size_t chunk_segments = 2;    // the segments in a run that one thread sieves
  std::size_t text_bytes = 6 << 20;  // what all text slots together may take
  Output::Pages pages = Output::Pages::either;  // how a team's text may go into a pipe
};

// How a listing shares its work out (listing.cpp says why).
struct Layout {
  unsigned threads;        // the threads that sieve and format, or 1 for the calling thread alone
  std::uint64_t segment;   // wheel bytes of one sieve segment
  std::uint64_t chunk;     // wheel bytes of one chunk: a run of whole segments one thread sieves
  std::uint64_t piece;     // wheel bytes formatted into one text slot, a multiple of 8 that
                           // divides the segment
  std::size_t slots;       // text slots, shared by all threads
  std::size_t slot_bytes;  // the text room of each slot
  Output::Pages pages;     // how text goes into a pipe: copied, unless the team is large
};

// The layout of a listing of the primes up to `last` on up to `threads` threads.
Layout plan_listing(std::uint64_t last, unsigned threads, const ListingOptions& options = {});

// Writes every prime up to `last` to `out` in increasing order, each as decimal digits and a tab,
// on up to `threads` threads. Returns the exit status (exit_status.hpp): listed only when every
// byte of the list was written. Threads that can't be started are done without.
int list_primes(std::uint64_t last, Output& out, unsigned threads,
                const ListingOptions& options = {});

}  // namespace primes
