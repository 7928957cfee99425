// The one way the listing's threads sleep and wake: a thread that finds nothing to do sleeps at
// its doorbell until another thread has changed what it waits for and rung.
//
// A thread takes seen() before it looks for work, and passes it to wait(): a ring that comes
// after the look, even before the sleep, then ends the wait at once. The thread that rings
// changes what others wait for first and rings after, so no change can fall between a look and
// a sleep unnoticed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace primes {

class Doorbell {
 public:
  // What to pass to wait(), taken before looking for work.
  std::uint64_t seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rings_;
  }

  // Sleeps unless someone rang since seen() gave `seen`.
  void wait(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    rung_.wait(lock, [&] { return rings_ != seen; });
  }

  // Wakes whoever sleeps here.
  void ring() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++rings_;
    }
    rung_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable rung_;
  std::uint64_t rings_ = 0;
};

}  // namespace primes
