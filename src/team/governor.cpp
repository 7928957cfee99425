// On a machine where other processes keep most processors busy, a team thread that waits for a
// moment (for a segment, for a piece another thread formats) and sleeps gives its processor to
// them, and gets it back only once their slice is over, milliseconds later; the list goes out in
// order, so the others soon wait for it. A team that holds its processors instead keeps each
// thread on a processor of its own and has a thread that waits for other threads' work watch
// for it, a millisecond at most, rather than sleep (team.cpp, doorbell.hpp). With 12 of 15
// cores spinning, 10^11 then took 0.69 of the time, and with 8, 0.84.
//
// But holding is worse where only a few processors are shared: with 4 of 15 cores spinning the
// same run took 1.2 times as long. Threads that are free to move are run at once on a processor
// another thread of the team has left idle, while a thread kept on a shared processor waits out
// the other process's slice every time. So a team holds its processors only while most of its
// threads wait to run: the caller's thread looks every 10 ms at what the kernel counts of each
// (schedstat). Over a run of 10^11 on 15 threads, the median count of threads that waited more
// than 30% of a look was 0 with no cores spinning, 6 with 4, 13 with 8 and 14 with 12; held,
// 4, 8 and 12. Holding starts at two thirds and ends under one third, so the counts of 8 and 12
// keep it and a count of 6 never starts it.
//
// Holding helps only where a held thread gets its share of the processor it is kept on: at
// normal priority, half of one shared with a busy process. A team below the default weight (nice
// above 0, SCHED_IDLE) gets almost nothing there, 1.5% at nice 19, and the kernel can no longer
// move it to a free processor: held so at nice 19 beside 3 of 4 busy cores, 10^9 took 11 s where
// not held it took 0.42 s. So a team at low priority never holds; a control group of less than
// the default CPU weight counts as low priority too (held in one of cpu.shares 2 beside 8 of 9
// busy cores, 10^10 took 2.45 times the free core's time, and 0.97 not held). For a weight the
// team can't see (a parent group's), a hold under which a third of the threads or more still get
// under a quarter of their processor hold_trial looks on fails: it is let go, and the team stays
// away from holding for a rest that doubles with each hold that fails again. A hold does not fail
// on one held thread's own judgment that it is starved: at normal priority with 12 of 15 cores
// busy, threads two to a shared processor before the hold settles judged so, and failing the
// hold on it took 10^11 1.68 times as long.
//
// Where others keep under half the processors busy the team stands down the threads that the
// free processors can't run instead (busy_elsewhere.cpp). At 10^11 on 15 threads, 10
// threads with 5 cores spinning took 0.83 of the time 15 took, and 9 with 6, 0.85; but with 8
// spinning, 7 threads took 1.07 times as long as 15 holding their processors. The count of busy
// processors moves by whole ones only once the measure is 3/4 of one away, so that a measure near
// a half does not have a thread stand down and come back at each look.
//
// The decision is made on the caller's thread but applied by each thread to itself, when it next
// looks for work: a caller's thread starved of processor time once stopped part-way through
// pinning the team one thread at a time, and left it half held for 100 s. Published as one word,
// a decision is seen whole by every thread or not yet at all.
#include "team/governor.hpp"

#include <algorithm>
#include <cmath>

namespace primes {

GovernorState decide(const GovernorState& before, const Readings& now, unsigned team, unsigned cpus,
                     bool may_hold) {
  GovernorState after = before;
  if (after.next_rest == 0) after.next_rest = first_hold_rest;
  if (after.rest > 0) --after.rest;
  const bool holding = before.decision.hold;
  after.decision.hold = may_hold && !now.low_priority && before.rest == 0 &&
                        hold_processors(now.waited, team, holding);
  after.held_for = after.decision.hold && holding ? before.held_for + 1 : 0;
  if (after.decision.hold && holding && after.held_for >= hold_trial &&
      hold_fails(now.starved, team)) {
    // Held, the threads still get nothing: let go, and stay away a while.
    after.decision.hold = false;
    after.held_for = 0;
    after.rest = after.next_rest;
    after.next_rest = std::min(after.next_rest * 2, longest_hold_rest);
  } else if (holding && !after.decision.hold && !now.low_priority && may_hold) {
    after.next_rest = first_hold_rest;  // a hold that ended as it should: the rests start over
  }
  if (now.busy_elsewhere) after.busy = busy_processors(*now.busy_elsewhere, before.busy);
  after.decision.stand_down =
      after.decision.hold ? 0 : threads_to_stand_down(after.busy, team, cpus);
  return after;
}

bool hold_processors(unsigned waited, unsigned team, bool holding) {
  if (team == 0) return false;
  return holding ? waited * 3 >= team : waited * 3 >= team * 2;
}

bool hold_fails(unsigned starved, unsigned team) {
  return team > 0 && starved * 3 >= team;
}

unsigned busy_processors(double measured, unsigned before) {
  if (measured < 0) return 0;
  if (std::abs(measured - before) < 0.75) return before;
  return static_cast<unsigned>(std::lround(measured));
}

unsigned threads_to_stand_down(unsigned busy, unsigned team, unsigned cpus) {
  if (team < 2 || busy * 2 >= cpus || team + busy <= cpus) return 0;
  return std::min(team + busy - cpus, team - 1);
}

}  // namespace primes
