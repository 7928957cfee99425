// A piece is published by storing its number in its ring entry; the writer takes pieces while
// the entry of the next one holds that number. The one thread that writes is whichever wins the
// `writing_` flag. When it finds the next piece missing it lets the flag go, then looks once
// more: a thread that published that piece meanwhile and found the flag still held has gone, and
// the look sees its piece. (Both the flag and the entries use sequentially consistent order, so
// one of the two always sees the other.)
//
// The writer takes the flag for one piece at a time: a writer stopped by the scheduler, or
// stopped in a test, holds up the list only for the write it is in, not for the rest of its stop.
//
// A thread enters the kernel once, cheaply, before it takes the flag. A stop or preemption that
// is pending for a thread is often delivered only when it next returns from the kernel, and a
// thread that has just formatted the next piece would next enter the kernel to write it, holding
// the flag. With two threads at a time stopped for 0.3-1.5 s, 10^11 then took 1.30 times its
// quiet time, against 1.69 without the call (a757070).
//
// The writer wakes the threads whose slots it freed only once it stops writing. Woken at once, a
// thread was often run on the writer's processor in its place, and on a busy machine the list
// waited for its writes: with 12 of 15 cores kept busy, 10^11 took 0.90 of the time with the
// wakes put off, and as long as before on a quiet machine (f30657d).
#include "team/ordered_writer.hpp"

#include <cassert>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "exit_status.hpp"
#include "team/clock.hpp"
#include "team/doorbell.hpp"

namespace primes {

OrderedWriter::OrderedWriter(Output& out, std::uint64_t pieces, std::size_t in_flight)
    : out_(out),
      pieces_(pieces),
      window_(in_flight + 1),
      ring_(new Entry[window_]),
      written_at_(now_nanos()) {}

bool OrderedWriter::publish(std::uint64_t piece, TextSlot& slot, bool write) {
  Entry& entry = ring_[piece % window_];
  // Each piece is published once, within the window, into an entry whose last piece is written.
  assert(piece >= written_.load(std::memory_order_relaxed));
  assert(piece < written_.load(std::memory_order_relaxed) + window_);
  assert(entry.piece.load() == none || entry.piece.load() + window_ == piece);
  slot.formatted();
  entry.slot = &slot;
  entry.piece.store(piece);
  return write && write_ready();
}

bool OrderedWriter::ready_to_write() const {
  const std::uint64_t next = written_.load(std::memory_order_relaxed);
  return next < pieces_ && !ended() && !writing_.load() &&
         ring_[next % window_].piece.load() == next;
}

bool OrderedWriter::end(int status) {
  int going = -1;
  return status_.compare_exchange_strong(going, status);
}

namespace {

// The bells of the slots a writing thread has freed, rung with their sleepers' waking put off
// until it stops writing: a thread woken at once was often run on the writer's own processor in
// its place, and on a busy machine then kept it from writing for milliseconds while every
// thread waited for the list (see the file's opening).
class WakeLater {
 public:
  WakeLater() = default;
  WakeLater(const WakeLater&) = delete;
  WakeLater& operator=(const WakeLater&) = delete;
  ~WakeLater() { wake_all(); }

  void ring(Doorbell& bell) {
    if (!bell.ring_later()) return;
    for (std::size_t b = 0; b < count_; ++b) {
      if (bells_[b] == &bell) return;
    }
    if (count_ == room) wake_all();
    bells_[count_++] = &bell;
  }

  void wake_all() {
    for (std::size_t b = 0; b < count_; ++b) bells_[b]->wake();
    count_ = 0;
  }

 private:
  // A team's threads, at the most. The spare's slot rings a 17th bell, but nobody sleeps there,
  // so ring() never keeps it; were there ever more, those kept so far would be woken early.
  static constexpr std::size_t room = 16;
  Doorbell* bells_[room];
  std::size_t count_ = 0;
};

// Enters the kernel and returns, so that a stop or preemption pending for this thread lands
// here rather than in the write that follows, with the flag held (see the file's opening).
// Windows suspends a thread wherever it is, so there it has nothing to take.
void take_pending_stops() {
#if !defined(_WIN32)
  (void)getppid();
#endif
}

}  // namespace

bool OrderedWriter::write_ready() {
  WakeLater freed;
  take_pending_stops();
  for (;;) {
    bool writing = false;
    if (!writing_.compare_exchange_strong(writing, true)) return false;
    const std::uint64_t next = written_.load(std::memory_order_relaxed);
    if (next < pieces_ && !ended() && ring_[next % window_].piece.load() == next) {
      TextSlot& slot = *ring_[next % window_].slot;
      if (!out_.write(slot.text, pages_.load(std::memory_order_relaxed))) {
        return end(exit_status::write_failed);
      }
      written_.store(next + 1, std::memory_order_relaxed);
      written_at_.store(now_nanos(), std::memory_order_relaxed);
      slot.written();
      freed.ring(*slot.owner);
      if (next + 1 == pieces_) {
        // Every piece is out: the list is whole, even where a thread ended it (its memory ran
        // out while another sieving of its segment went on) as the last one was being written.
        return status_.exchange(exit_status::listed) < 0;
      }
      // Let go between pieces, so that a writer the scheduler stops holds up one write at most.
      writing_.store(false);
      continue;
    }
    writing_.store(false);
    freed.wake_all();
    if (ended() || ring_[next % window_].piece.load() != next) return false;
  }
}

}  // namespace primes
