// Which way text goes into a pipe: copied by write(2), or its pages given to the pipe, whichever
// has lately proved faster. Each way costs something different (output.cpp), and which costs
// more depends on the reader, which no writer can know beforehand: so each is timed in turn on a
// stretch of the output, and the faster one kept for the next several stretches.
#pragma once

#include <cstdint>

namespace primes {

class PipeWay {
 public:
  enum class Way { copy, give };

  // Times each way on `stretch_bytes` of output, then keeps the faster for `kept_stretches`.
  explicit PipeWay(std::uint64_t stretch_bytes = 16 << 20, unsigned kept_stretches = 8)
      : stretch_bytes_(stretch_bytes), kept_stretches_(kept_stretches) {}

  // The way for the next write.
  Way way() const { return way_; }

  // Records that `bytes` went out the current way, done at `now` (seconds, on a steady clock).
  void wrote(std::uint64_t bytes, double now);

 private:
  enum class Phase { timing_copy, timing_give, keeping };

  const std::uint64_t stretch_bytes_;
  const unsigned kept_stretches_;
  Phase phase_ = Phase::timing_copy;
  Way way_ = Way::copy;
  bool started_ = false;
  double since_ = 0;         // when the current stretch began
  std::uint64_t bytes_ = 0;  // written in it so far
  double copy_seconds_ = 0;  // what the last timed stretch of copying took
  unsigned kept_ = 0;        // stretches written since the faster way was chosen
};

}  // namespace primes
