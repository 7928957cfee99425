// The bitmap is cut into chunks, each a run of whole sieve segments. On one thread each segment is
// sieved, formatted and written in turn. On T threads, chunk k belongs to thread k mod T, which
// sieves it segment by segment and formats each segment, in pieces, into its own ring of text
// slots as they come free, while the calling thread writes the full slots strictly in chunk
// order. Each thread keeps its own sieving primes and carries them from one of its chunks to its
// next across the chunks of the others (a gap that is the same every time, so crossing it costs
// no division: wheel.hpp), so threads share nothing but their slots.
//
// Memory is what bounds the sharing out. A thread can work ahead only as far as its slots hold,
// so its chunk is about as long as its slots' text, and all slots together take a fixed budget,
// 12 MiB, whatever the number of threads: the more threads, the shorter each chunk. The segment
// is the length that sieves fastest (sieve.cpp) when a chunk is that long, shorter otherwise, and
// at least 16 KiB. Each thread also holds its sieve and sieving primes (at 10^11, 27,000 primes of
// 12 bytes and a 128 KiB bitmap), so threads are capped at 16: at 10^11 that keeps a run within
// 24 MiB however many processors there are.
#include "listing.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "exit_status.hpp"
#include "format.hpp"
#include "sieve.hpp"
#include "text_buffer.hpp"

namespace primes {
namespace {

// Room for the text of a piece, per byte of its bitmap: the densest stretch, the first, takes at
// most 17 (78498 primes below 10^6, 7 bytes or fewer each, from 32 KiB of bitmap). A buffer grows
// if ever a piece needs more.
constexpr std::size_t text_per_byte = 18;

constexpr unsigned max_threads = 16;
constexpr unsigned slots_per_thread = 2;
constexpr std::uint64_t min_segment_bytes = 16 * 1024;

// Formats the piece of `bits` (a segment starting at wheel byte `segment`) that starts `offset`
// bytes into it, at most `piece` bytes, into `text`, with 2, 3 and 5 ahead of the very first.
void format_piece(std::span<const std::uint8_t> bits, std::uint64_t segment, std::size_t offset,
                  std::uint64_t piece, std::uint64_t last, TextBuffer& text) {
  text.clear();
  if (segment == 0 && offset == 0) {
    for (const std::uint64_t n : {2u, 3u, 5u}) {
      if (n <= last) format_number(n, text);
    }
  }
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(piece, bits.size() - offset));
  format_primes(bits.subspan(offset, length), segment + offset, text);
}

int list_on_one_thread(std::uint64_t last, const Layout& layout, Output& out) {
  try {
    Sieve sieve(last, layout.segment);
    TextBuffer text(layout.slot_bytes);
    for (std::uint64_t segment = 0; segment <= last / 30; segment += layout.segment) {
      const auto bits = sieve.sieve(segment);
      for (std::size_t offset = 0; offset < bits.size(); offset += layout.piece) {
        format_piece(bits, segment, offset, layout.piece, last, text);
        if (!out.write(text.data(), text.size())) return exit_status::write_failed;
      }
    }
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
  return exit_status::listed;
}

// A text slot passes between its thread and the writer: the thread fills a free slot, the writer
// empties a full one. On failure the thread marks it failed; to stop, the writer marks it stopped.
struct Slot {
  enum State : std::uint32_t { free, full, failed, stopped };
  std::atomic<std::uint32_t> state{free};
  bool ends_chunk = false;  // the last piece of its chunk, set before the slot is full
  TextBuffer text;

  // Blocks while the slot is in state `from`, and returns the state it moved to.
  std::uint32_t wait_while(State from) {
    std::uint32_t now;
    while ((now = state.load(std::memory_order_acquire)) == from) {
      state.wait(from, std::memory_order_acquire);
    }
    return now;
  }

  // Moves a free slot on to `to`; false when the writer stopped it meanwhile.
  bool hand_over(std::uint32_t to) {
    std::uint32_t expected = free;
    const bool handed = state.compare_exchange_strong(expected, to);
    state.notify_all();
    return handed;
  }
};

// What one thread works with. All of it is allocated before the thread starts, on the main
// thread, so that a thread that could not have its memory is simply not started.
class Team;
struct Worker {
  Worker(Team& team, unsigned index, std::uint64_t last, const Layout& layout)
      : team(team),
        index(index),
        sieve(last, layout.segment, (layout.threads - 1) * layout.chunk),
        slots(new Slot[layout.slots]) {
    for (unsigned s = 0; s < layout.slots; ++s) slots[s].text = TextBuffer(layout.slot_bytes);
  }
  Team& team;
  const unsigned index;  // the worker takes the chunks k with k % (team size) == index
  Sieve sieve;
  std::unique_ptr<Slot[]> slots;  // a ring, filled and emptied in turn
  std::uint64_t filled = 0;       // the slots the worker has filled so far
  std::uint64_t emptied = 0;      // the slots the writer has emptied so far
  pthread_t thread{};
};

// Threads are started with small stacks (the work needs a few KiB) rather than the default 8 MiB,
// so that an address-space limit leaves room for all of them.
constexpr std::size_t thread_stack_bytes = 512 * 1024;

class Team {
 public:
  Team(std::uint64_t last, const Layout& layout)
      : last_(last), layout_(layout), chunks_((last / 30 + layout.chunk) / layout.chunk) {
    workers_.reserve(layout.threads);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, thread_stack_bytes);
    for (unsigned t = 0; t < layout.threads; ++t) {
      try {
        workers_.push_back(std::make_unique<Worker>(*this, t, last, layout));
      } catch (const std::bad_alloc&) {
        break;  // carry on with the threads there are
      }
      Worker& worker = *workers_.back();
      if (pthread_create(&worker.thread, &attributes, &Team::run, &worker) != 0) {
        workers_.pop_back();
        break;
      }
    }
    pthread_attr_destroy(&attributes);
    size_.store(static_cast<unsigned>(workers_.size()), std::memory_order_release);
    size_.notify_all();
  }

  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  ~Team() {
    for (auto& worker : workers_) {
      for (unsigned s = 0; s < layout_.slots; ++s) {
        worker->slots[s].state.store(Slot::stopped, std::memory_order_release);
        worker->slots[s].state.notify_all();
      }
    }
    for (auto& worker : workers_) pthread_join(worker->thread, nullptr);
  }

  unsigned size() const { return size_.load(std::memory_order_acquire); }

  int write_all(Output& out) {
    const unsigned team = size();
    for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
      Worker& worker = *workers_[chunk % team];
      bool ends_chunk = false;
      while (!ends_chunk) {
        Slot& slot = worker.slots[worker.emptied++ % layout_.slots];
        if (slot.wait_while(Slot::free) != Slot::full) return exit_status::out_of_memory;
        if (!out.write(slot.text.data(), slot.text.size())) return exit_status::write_failed;
        ends_chunk = slot.ends_chunk;
        slot.state.store(Slot::free, std::memory_order_release);
        slot.state.notify_all();
      }
    }
    return exit_status::listed;
  }

 private:
  static void* run(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.team.work(w);
    return nullptr;
  }

  // The next slot of the worker's ring once it is free, or null when the writer stopped.
  Slot* next_slot(Worker& worker) {
    Slot& slot = worker.slots[worker.filled++ % layout_.slots];
    return slot.wait_while(Slot::full) == Slot::free ? &slot : nullptr;
  }

  void work(Worker& worker) {
    unsigned team;
    while ((team = size_.load(std::memory_order_acquire)) == 0) size_.wait(0);
    const std::uint64_t last_byte = last_ / 30;
    for (std::uint64_t chunk = worker.index; chunk < chunks_; chunk += team) {
      const std::uint64_t first = chunk * layout_.chunk;
      const std::uint64_t end = std::min(first + layout_.chunk, last_byte + 1);
      for (std::uint64_t segment = first; segment < end; segment += layout_.segment) {
        std::span<const std::uint8_t> bits;
        try {
          bits = worker.sieve.sieve(segment);
        } catch (const std::bad_alloc&) {
          if (Slot* slot = next_slot(worker)) slot->hand_over(Slot::failed);
          return;
        }
        for (std::size_t offset = 0; offset < bits.size(); offset += layout_.piece) {
          Slot* const slot = next_slot(worker);
          if (!slot) return;
          std::uint32_t done = Slot::full;
          try {
            format_piece(bits, segment, offset, layout_.piece, last_, slot->text);
          } catch (const std::bad_alloc&) {
            done = Slot::failed;
          }
          slot->ends_chunk =
              segment + layout_.segment >= end && offset + layout_.piece >= bits.size();
          if (!slot->hand_over(done) || done == Slot::failed) return;
        }
      }
    }
  }

  const std::uint64_t last_;
  const Layout layout_;
  const std::uint64_t chunks_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<unsigned> size_{0};
};

// The layout on `threads` threads, which may prove more than there are chunks.
Layout layout_on(std::uint64_t last, unsigned threads, const ListingOptions& options) {
  Layout layout{};
  layout.threads = threads;
  layout.segment = options.segment_bytes ? options.segment_bytes : Sieve::default_segment_bytes;
  if (threads == 1) {
    layout.slots = 1;
    layout.slot_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(options.text_bytes, layout.segment * text_per_byte));
    layout.piece = std::max<std::uint64_t>(8, layout.slot_bytes / text_per_byte / 8 * 8);
    layout.chunk = layout.segment;
    return layout;
  }
  layout.slots = slots_per_thread;
  const std::size_t slot_bytes = options.text_bytes / (std::size_t{threads} * layout.slots);
  layout.piece = std::max<std::uint64_t>(8, slot_bytes / text_per_byte / 8 * 8);
  const std::uint64_t held = layout.slots * layout.piece;  // the bitmap a thread's slots hold
  if (!options.segment_bytes) {
    while (layout.segment > min_segment_bytes && layout.segment > held) layout.segment /= 2;
  }
  layout.chunk = std::max<std::uint64_t>(1, held / layout.segment) * layout.segment;
  layout.piece = std::min(layout.piece, layout.segment);
  layout.slot_bytes = static_cast<std::size_t>(layout.piece * text_per_byte);
  (void)last;
  return layout;
}

}  // namespace

Layout plan_listing(std::uint64_t last, unsigned threads, const ListingOptions& options) {
  threads = std::clamp(threads, 1u, max_threads);
  for (;;) {
    const Layout layout = layout_on(last, threads, options);
    const std::uint64_t chunks = (last / 30 + layout.chunk) / layout.chunk;
    if (chunks >= threads) return layout;
    threads = static_cast<unsigned>(chunks);
  }
}

int list_primes(std::uint64_t last, Output& out, unsigned threads, const ListingOptions& options) {
  if (last < 2) return exit_status::listed;
  const Layout layout = plan_listing(last, threads, options);
  if (layout.threads < 2) return list_on_one_thread(last, layout, out);
  try {
    Team team(last, layout);
    if (team.size() == 0) return list_on_one_thread(last, plan_listing(last, 1, options), out);
    return team.write_all(out);
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
}

}  // namespace primes
