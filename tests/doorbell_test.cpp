// The doorbell: a ring that comes after seen() is never lost, whenever it comes.
#include "team/doorbell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace primes {
namespace {

// A waiter takes seen(), tells the ringer, and waits; the ringer rings once told, before the
// wait, during its watching or yielding, or once it sleeps. Each wait must end: a lost ring
// would hang here (and CTest's timeout fails it). The waiter's seen() is taken before it tells,
// so the ring always comes after it.
TEST(Doorbell, ARingAfterSeenIsNeverLost) {
  for (const Doorbell::Waiting waiting :
       {Doorbell::Waiting::sleeping, Doorbell::Waiting::yielding, Doorbell::Waiting::watching}) {
    Doorbell bell;
    std::atomic<int> round{-1};
    constexpr int rounds = 2000;
    std::thread ringer([&] {
      for (int r = 0; r < rounds; ++r) {
        while (round.load() != r) std::this_thread::yield();
        // Now and then late enough that the waiter sleeps first.
        if (r % 100 == 0) {
          for (int spin = 0; spin < 100000; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        bell.ring();
      }
    });
    for (int r = 0; r < rounds; ++r) {
      const std::uint32_t seen = bell.seen();
      round.store(r);
      bell.wait(seen, 0, waiting);
      EXPECT_NE(bell.seen(), seen);
    }
    ringer.join();
  }
}

// A wait given a limit ends by itself when nobody rings.
TEST(Doorbell, AWaitWithALimitEndsUnrung) {
  Doorbell bell;
  for (const Doorbell::Waiting waiting :
       {Doorbell::Waiting::sleeping, Doorbell::Waiting::yielding, Doorbell::Waiting::watching}) {
    const std::uint32_t seen = bell.seen();
    bell.wait(seen, 1'000'000, waiting);
    EXPECT_EQ(bell.seen(), seen);
  }
}

}  // namespace
}  // namespace primes
