// Whether a team's thread gets enough of its processor to take new work: a pure judgment over
// what the kernel counts of the thread's own run and wait times, which the thread makes itself
// before it takes a segment or a piece (starvation.cpp says why).
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>

#include "team/processor_share.hpp"

namespace primes {

// What a thread has judged of its own share, and the counts and time its next judgment starts
// from.
struct Starvation {
  bool starved = false;
  RunTimes from{};         // the counts at the start of the time being judged
  std::int64_t since = 0;  // when that time started; for a starved thread, when it stood aside
  std::int64_t rest = 0;   // how long a starved thread stays aside before it tries again
  bool started = false;    // whether `from` holds a reading yet
};

// A judgment needs this much time that the thread could run (ran or waited to run), in
// nanoseconds: less says too little of its share.
inline constexpr std::int64_t judge_after = 2'000'000;

// A starved thread first stays aside this long, and twice as long each time it tries again and
// is still starved, up to the longest; a thread that gets its share again starts over.
inline constexpr std::int64_t first_rest = 10'000'000;
inline constexpr std::int64_t longest_rest = 640'000'000;

// Whether a thread that ran `ran` and waited `waited` nanoseconds to run is starved, given
// whether it was: from under a quarter of that time running, until half or more.
bool starved_share(std::uint64_t ran, std::uint64_t waited, bool was);

// The judgment after a reading of `now` at `at` (steady-clock nanoseconds), from `before`.
Starvation judge(const Starvation& before, const RunTimes& now, std::int64_t at);

// How many of a team's threads stand aside starved: never so many that no thread is left to
// take work and carry the list.
class StarvedCount {
 public:
  // Counts one more thread standing aside, if one of the `active` threads that take work (those
  // not standing down) would still take it; false, and no change, if not.
  bool enter(unsigned active) {
    unsigned count = count_.load();
    do {
      if (count + 1 >= active) return false;
    } while (!count_.compare_exchange_weak(count, count + 1));
    return true;
  }

  // A thread that stood aside takes work again.
  void leave() {
    [[maybe_unused]] const unsigned was = count_.fetch_sub(1);
    assert(was > 0);
  }

  unsigned count() const { return count_.load(); }

 private:
  std::atomic<unsigned> count_{0};
};

}  // namespace primes
