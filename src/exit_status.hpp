// How a run ends. The command writes no messages: its exit status is the whole report.
#pragma once

namespace primes::exit_status {

inline constexpr int listed = 0;           // the whole list was written (it may be empty)
inline constexpr int write_failed = 1;     // standard output could not take the list
inline constexpr int bound_too_large = 2;  // the bound is above 2^64 or +INF; nothing was written
inline constexpr int out_of_memory = 3;    // memory ran out; the list written so far is incomplete

}  // namespace primes::exit_status
