// A stretch of 16 MiB takes 5 to 16 ms through a pipe (Zen 5, 8ead982): long enough that one
// late wake-up does not decide, short enough that the list up to 2^31 (1.1 GB) is timed six times
// over, so a reader that changes pace is followed. Timing the slower way costs at most one stretch
// in ten.
#include "output/pipe_way.hpp"

namespace primes {

void PipeWay::wrote(std::uint64_t bytes, double now) {
  if (!started_) {  // the first write only starts the clock: what came before it is unknown
    started_ = true;
    since_ = now;
    return;
  }
  bytes_ += bytes;
  if (bytes_ < stretch_bytes_) return;
  const double seconds = now - since_;
  since_ = now;
  bytes_ = 0;
  switch (phase_) {
    case Phase::timing_copy:
      copy_seconds_ = seconds;
      phase_ = Phase::timing_give;
      way_ = Way::give;
      break;
    case Phase::timing_give:
      phase_ = Phase::keeping;
      way_ = seconds < copy_seconds_ ? Way::give : Way::copy;
      kept_ = 0;
      break;
    case Phase::keeping:
      if (++kept_ < kept_stretches_) break;
      phase_ = Phase::timing_copy;
      way_ = Way::copy;
      break;
  }
}

}  // namespace primes
