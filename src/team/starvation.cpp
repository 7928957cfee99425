// A team whose priority is below that of the work on its processors (nice 19, SCHED_IDLE, a
// control group of small weight) gets almost nothing of each processor it shares: a thread at
// nice 19 beside one busy at the default gets about 1.5% of it, at SCHED_IDLE far less. The list
// goes out in order, so a segment or a piece such a thread takes holds the list up until the
// spare does it again, and a write it starts holds up the rest for as long as the thread waits.
// So each thread judges its own share before it takes new work, from the kernel's counts of its
// run and wait times (schedstat), and a starved one takes none: it stands aside for a while, and
// the threads that run, on the processors nobody else wants, carry the list.
//
// The thread judges itself rather than wait for the caller's thread to: that thread is starved
// as much as the others, and at SCHED_IDLE its looks came seconds apart.
//
// A thread is starved from under a quarter of its runnable time running and until it gets half
// or more (at half it shares a processor with one other busy thread, which the governor's hold
// may give it). A judgment covers at least 2 ms of runnable time: a thread that sleeps says
// nothing of its share. A starved thread stays aside 10 ms, then tries again whatever it got
// meanwhile (so that no reading keeps it aside for good); each try that finds it starved still
// doubles its rest, up to 640 ms, so that a thread that will not get a processor costs the list
// one unit taken over by the spare every so often, not every 10 ms. It stands aside only between
// segments, never with one taken and not sieved, so that it holds none back from the others.
#include "team/starvation.hpp"

#include <algorithm>

namespace primes {

bool starved_share(std::uint64_t ran, std::uint64_t waited, bool was) {
  const std::uint64_t runnable = ran + waited;
  if (ran * 4 < runnable) return true;
  if (ran * 2 >= runnable) return false;
  return was;
}

Starvation judge(const Starvation& before, const RunTimes& now, std::int64_t at) {
  Starvation after = before;
  if (!before.started || now.running < before.from.running || now.waiting < before.from.waiting) {
    // The first reading, or counts that went back: a judgment starts from here.
    after.started = true;
    after.from = now;
    if (!before.started) {
      after.since = at;
      after.rest = first_rest;
    }
    return after;
  }
  const std::uint64_t ran = now.running - before.from.running;
  const std::uint64_t waited = now.waiting - before.from.waiting;
  const bool judged = ran + waited >= static_cast<std::uint64_t>(judge_after);
  if (before.starved) {
    if (at - before.since >= before.rest) {
      // Rested: tries again, whatever it got meanwhile, and rests longer if it is starved still.
      after.starved = false;
      after.from = now;
      after.since = at;
      after.rest = std::min(before.rest * 2, longest_rest);
    } else if (judged && !starved_share(ran, waited, true)) {
      after.starved = false;  // it gets its share again
      after.from = now;
      after.rest = first_rest;
    } else if (judged) {
      after.from = now;
    }
    return after;
  }
  if (!judged) return after;
  after.from = now;
  after.starved = starved_share(ran, waited, false);
  if (after.starved) {
    after.since = at;
  } else if (!starved_share(ran, waited, true)) {
    after.rest = first_rest;  // half its share or more: the rests start over
  }
  return after;
}

}  // namespace primes
