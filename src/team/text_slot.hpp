// Room for the text of one piece, kept by the thread that formats into it, and where the slot is
// in its life: free; claimed by its thread, which formats a piece into it; formatted, published
// to the ordered writer; and free again once the writer has written it. A formatting that comes
// in late (another completed the piece first) frees its slot unwritten. The team and the writer
// take each step through this type alone, and each step checks, in builds with assertions, that
// the slot is where that step starts.
//
// The slot's thread claims it and the writer frees it, so the step that frees it releases (the
// writer is done reading the text) and the look for a free slot acquires. Claiming and publishing
// are the slot's own thread's: relaxed, since the writer finds the slot only through the ring
// entry published after them (ordered_writer.cpp).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "output/text_buffer.hpp"
#include "team/doorbell.hpp"

namespace primes {

class TextSlot {
 public:
  enum class State : std::uint8_t { free, claimed, formatted };

  // Whether its thread may claim it: nothing in it, or its text written.
  bool free() const { return state_.load(std::memory_order_acquire) == State::free; }

  // By its thread, on a free slot: a piece is formatted into `text` next.
  void claim() { step(State::free, State::claimed, std::memory_order_relaxed); }
  // As its piece is published to the writer (OrderedWriter::publish): the text is whole.
  void formatted() { step(State::claimed, State::formatted, std::memory_order_relaxed); }
  // By the writer, once the text is written: free for its thread again.
  void written() { step(State::formatted, State::free, std::memory_order_release); }
  // By its thread, for a formatting that came in late: free, nothing written.
  void dropped() { step(State::claimed, State::free, std::memory_order_release); }

  TextBuffer text;
  Doorbell* owner = nullptr;  // rung when the slot is free again

 private:
  void step([[maybe_unused]] State from, State to, std::memory_order order) {
    assert(state_.load(std::memory_order_relaxed) == from);
    state_.store(to, order);
  }

  std::atomic<State> state_{State::free};
};

// The first free slot of the `count` at `slots`, or none.
inline TextSlot* free_slot(TextSlot* slots, std::size_t count) {
  for (std::size_t s = 0; s < count; ++s) {
    if (slots[s].free()) return &slots[s];
  }
  return nullptr;
}

}  // namespace primes
