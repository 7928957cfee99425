// What a team's thread tells a listing's `on_event` hook (team_options.hpp): tests wait for these
// to force an order of events between threads, where sleeping would only make one likely.
#pragma once

namespace primes {

enum class TeamEvent {
  sieved,          // a segment sieved, first: its bitmap is published
  sieved_late,     // a segment sieved after another sieving of it: dropped
  sieve_taken,     // a segment taken by the spare from a thread that held it too long
  formatted,       // a piece formatted, first: its text goes to the writer
  formatted_late,  // a piece formatted after another formatting of it: dropped
  format_taken,    // a piece taken over by the spare from a thread that held it too long
  decided,         // the caller's thread published a new decision (the unit is its number)
  stood_aside,     // a thread judged itself starved, and takes no new work for a while
  came_back,       // a thread that stood aside takes work again
  sleeps,          // a thread found no work and waits to be rung
  held,            // a thread keeps to one processor of its own (the unit is the processor)
  let_go,          // a thread that kept to a processor may run on any of the team's again
  left,            // a thread has no more work and leaves
};

}  // namespace primes
