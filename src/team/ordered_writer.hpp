// The list goes out strictly in order, in pieces that several threads format and finish in any
// order: each piece waits in a ring until those before it are written, and whichever thread finds
// the next piece ready writes it, so no thread is kept just to write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "output/output.hpp"
#include "team/text_slot.hpp"

namespace primes {

class OrderedWriter {
 public:
  // Writes `pieces` pieces, numbered from 0, to `out`; at most `in_flight` of them are ever
  // published and not yet written (one per text slot).
  OrderedWriter(Output& out, std::uint64_t pieces, std::size_t in_flight);

  // How text goes into a pipe from now on (copied at first).
  void set_pages(Output::Pages pages) { pages_.store(pages, std::memory_order_relaxed); }

  // Piece `piece` is formatted in `slot`, claimed (text_slot.hpp), which is the writer's until
  // the text is written and it frees the slot. Writes every piece that is ready, in order, unless
  // another thread is writing them already. True when this call ended the list: every piece is
  // written, or a write failed. Each piece is published once (the team's piece ledger says which of
  // two formattings of it is), and no further than the ring holds past the next to write. Where not
  // `write`, the piece is left for another thread to write: one the scheduler starves should not
  // hold up the list with a write of its own.
  bool publish(std::uint64_t piece, TextSlot& slot, bool write = true);

  // Whether the next piece is ready and nobody is writing: then write_ready() would write it.
  bool ready_to_write() const;

  // Writes every piece that is ready, in order, unless another thread is writing them already.
  // True when this call ended the list.
  bool write_ready();

  // The next piece to write, and when the last was written (steady-clock nanoseconds; when the
  // writer was made, before the first).
  std::uint64_t next_to_write() const { return written_.load(std::memory_order_relaxed); }
  std::int64_t last_written_at() const { return written_at_.load(std::memory_order_relaxed); }

  // Ends the list with `status` (exit_status.hpp) unless it has ended already; true when this
  // call ended it. Nothing more is written once the list has ended, except the rest of a write
  // under way; where that write was the last piece's, the list is whole and its status becomes
  // exit_status::listed, whatever ended it meanwhile.
  bool end(int status);

  bool ended() const { return status_.load() >= 0; }
  // The exit status, or -1 while the list goes on; final once no thread publishes.
  int status() const { return status_.load(); }

 private:
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  struct Entry {
    std::atomic<std::uint64_t> piece{none};  // the piece it holds, once ready
    TextSlot* slot = nullptr;
  };

  Output& out_;
  std::atomic<Output::Pages> pages_{Output::Pages::copy};
  const std::uint64_t pieces_;
  const std::size_t window_;               // entries in the ring: more than can be in flight
  std::unique_ptr<Entry[]> ring_;          // piece g waits at g % window_
  std::atomic<bool> writing_{false};       // held by the one thread that writes
  std::atomic<std::uint64_t> written_{0};  // the pieces written; changed by the writing thread
  std::atomic<std::int64_t> written_at_;
  std::atomic<int> status_{-1};
};

}  // namespace primes
