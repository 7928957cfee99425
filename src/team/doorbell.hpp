// The one way the listing's threads sleep and wake: a thread that finds nothing to do waits at
// its doorbell until another thread has changed what it waits for and rung.
//
// A thread takes seen() before it looks for work, and passes it to wait(): a ring that comes
// after the look, even before the wait, then ends the wait at once. The thread that rings
// changes what others wait for first and rings after, so no change can fall between a look and
// a wait unnoticed.
//
// The bell is a counter with no lock. A waiting thread watches it for a few microseconds before
// it sleeps (on Linux in a futex on the counter itself), since work mostly comes that soon: on
// 15 threads a segment is sieved every 40 microseconds or so at 10^10. Ringing a bell that nobody
// sleeps at costs one atomic add. A mutex and a condition variable, which every look and every
// ring must take, contend there: `primes 1e10` on 15 threads took 0.70x the time with the bell
// (Zen 5, 0171953).
//
// Why a waiter may watch for a millisecond: a team that holds its processors on a busy machine
// (governor.cpp) keeps them by watching, since a yield or a sleep gives the processor to another
// process for its whole slice.
//
// Why a waiter may yield before it sleeps: on a busy machine a thread that sleeps gives its
// processor to another process, and once woken may wait milliseconds to get it back, while the
// list waits for it. A thread that yields instead stays ready to run, and costs nothing where
// others want the processor. It yields only while it waits for what other threads compute
// (governor.hpp's how_to_wait), never for a slow reader: yielding in every wait, `primes 3e9 |
// tr -d 0` took as long, but 2.5x the processor time (Zen 5, a2be661).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#else
#include <condition_variable>
#include <mutex>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace primes {

class Doorbell {
 public:
  // What to pass to wait(), taken before looking for work.
  std::uint32_t seen() const { return rings_.load(); }

  // How a waiter that has watched the bell for a while goes on waiting: it sleeps; or first
  // gives its processor to whatever else would run there, a thousand times, before it sleeps;
  // or goes on watching, for a millisecond at most, before it sleeps.
  enum class Waiting { sleeping, yielding, watching };

  // Returns once someone has rung since seen() gave `seen`, at once if someone has; or, given a
  // `limit` in nanoseconds, after about that long at the most.
  void wait(std::uint32_t seen, std::int64_t limit = 0, Waiting waiting = Waiting::sleeping) {
    if (waiting == Waiting::watching) {
      if (watch(seen, limit > 0 ? std::min(limit, watch_nanos) : watch_nanos)) return;
      if (limit > 0 && limit <= watch_nanos) return;
      limit = limit > 0 ? limit - watch_nanos : 0;
    }
    for (int look = 0; look < spins; ++look) {
      if (rings_.load(std::memory_order_relaxed) != seen) return;
      pause();
    }
    for (int look = 0; waiting == Waiting::yielding && look < yields; ++look) {
      if (rings_.load(std::memory_order_relaxed) != seen) return;
      std::this_thread::yield();
    }
    // The count of sleepers goes up before the last look at the bell, and ring() looks at the
    // count after it rings, both in one total order: a ring either sees this sleeper or is seen.
    sleepers_.fetch_add(1);
    if (limit > 0) {
      if (rings_.load() == seen) sleep(seen, limit);
    } else {
      while (rings_.load() == seen) sleep(seen, 0);
    }
    sleepers_.fetch_sub(1);
  }

  // Wakes whoever waits here.
  void ring() {
    if (ring_later()) wake();
  }

  // Rings, but leaves the waking of whoever sleeps here to wake(), called soon after if this
  // returns true: for a thread that should not be put off its processor just now by the thread
  // it wakes. A waiter still watching the bell sees the ring at once.
  bool ring_later() {
    rings_.fetch_add(1);
    return sleepers_.load() != 0;
  }

  // Wakes whoever sleeps here, after ring_later().
  void wake();

 private:
  // Some microseconds of watching before sleeping: 9 on a Zen 5, where a pause takes 23 ns.
  static constexpr int spins = 400;
  // The longest a watching waiter watches: long enough for most waits for another thread's work
  // (a segment takes about a millisecond at 10^11), short enough that one stopped for longer
  // does not cost a processor for nothing.
  static constexpr std::int64_t watch_nanos = 1'000'000;
  // Yields before sleeping: 0.4 ms where nothing else is there to run (a yield then takes 0.4 us
  // on a Zen 5), and while other processes take the processor, as long as they keep it.
  static constexpr int yields = 1000;

  // Watches the bell for `nanos` at most; true once it has been rung.
  bool watch(std::uint32_t seen, std::int64_t nanos) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanos);
    for (;;) {
      for (int look = 0; look < 256; ++look) {
        if (rings_.load(std::memory_order_relaxed) != seen) return true;
        pause();
      }
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // The processor's hint that this thread spins, which lets the core's other thread run and
  // saves power: PAUSE on x86, YIELD on 64-bit ARM; elsewhere the loop only looks again.
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

#if defined(__linux__)
  // Sleeps while the bell still shows `seen` (the kernel checks, so a ring in between is seen),
  // for at most `limit` nanoseconds if that is above 0; it may wake sooner.
  void sleep(std::uint32_t seen, std::int64_t limit) {
    timespec timeout{static_cast<time_t>(limit / 1'000'000'000),
                     static_cast<long>(limit % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&rings_), FUTEX_WAIT_PRIVATE, seen,
            limit > 0 ? &timeout : nullptr, nullptr, 0);
  }
#else
  void sleep(std::uint32_t seen, std::int64_t limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto rung = [&] { return rings_.load() != seen; };
    if (limit > 0) {
      rung_.wait_for(lock, std::chrono::nanoseconds(limit), rung);
    } else {
      rung_.wait(lock, rung);
    }
  }
  std::mutex mutex_;
  std::condition_variable rung_;
#endif

  std::atomic<std::uint32_t> rings_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

#if defined(__linux__)
inline void Doorbell::wake() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&rings_), FUTEX_WAKE_PRIVATE, INT_MAX,
          nullptr, nullptr, 0);
}
#else
inline void Doorbell::wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  rung_.notify_all();
}
#endif

}  // namespace primes
