// A piece is published by storing its number in its ring entry; the writer takes pieces while
// the entry of the next one holds that number. The one thread that writes is whichever wins the
// `writing_` flag. When it finds the next piece missing it lets the flag go, then looks once
// more: a thread that published that piece meanwhile and found the flag still held has gone, and
// the look sees its piece. (Both the flag and the entries use sequentially consistent order, so
// one of the two always sees the other.)
#include "ordered_writer.hpp"

#include <cassert>

#include "exit_status.hpp"

namespace primes {

OrderedWriter::OrderedWriter(Output& out, std::uint64_t pieces, std::size_t in_flight)
    : out_(out), pieces_(pieces), window_(in_flight + 1), ring_(new Entry[window_]) {}

bool OrderedWriter::publish(std::uint64_t piece, TextSlot& slot) {
  Entry& entry = ring_[piece % window_];
  // The window never runs over: the piece this entry held last has been written.
  assert(piece >= written_.load(std::memory_order_relaxed));
  assert(piece < written_.load(std::memory_order_relaxed) + window_);
  assert(entry.piece.load() == none || entry.piece.load() + window_ == piece);
  entry.slot = &slot;
  entry.piece.store(piece);
  return write_ready();
}

bool OrderedWriter::end(int status) {
  int going = -1;
  return status_.compare_exchange_strong(going, status);
}

bool OrderedWriter::write_ready() {
  for (;;) {
    bool writing = false;
    if (!writing_.compare_exchange_strong(writing, true)) return false;
    std::uint64_t next = written_.load(std::memory_order_relaxed);
    for (; next < pieces_ && !ended(); ++next) {
      const Entry& entry = ring_[next % window_];
      if (entry.piece.load() != next) break;
      TextSlot& slot = *entry.slot;
      if (!out_.write(slot.text, pages_.load(std::memory_order_relaxed))) {
        return end(exit_status::write_failed);
      }
      written_.store(next + 1, std::memory_order_relaxed);
      slot.busy.store(false, std::memory_order_release);
      slot.owner->ring();
    }
    if (next == pieces_) {
      // Every piece is out: the list is whole, even where a thread ended it (its memory ran out
      // while another sieving of its segment went on) as the last one was being written.
      return status_.exchange(exit_status::listed) < 0;
    }
    writing_.store(false);
    if (ended() || ring_[next % window_].piece.load() != next) return false;
  }
}

}  // namespace primes
