// The bitmap is cut into segments (the sieve's best length, 256 KiB), and the segments into
// chunks of two. On one thread each segment is sieved, formatted and written in turn. On T
// threads, chunk k belongs to thread k mod T, which sieves its segments into its own two bitmaps;
// any thread then formats the next piece of 8 KiB of bitmap (about 140 KiB of text) into one of
// its own text slots, in order, and whichever thread finds the next piece ready writes it out, so
// no thread is kept just to write. A thread carries its sieving primes from one chunk to its next
// across the chunks of the others, a gap that is the same every time (sieve.cpp).
//
// Why pieces: a thread's text can only go out once the text before it has, so the text of work in
// progress must be held, and that is what bounds memory. Formatting in small pieces shared by
// all threads keeps the text held to a few pieces per thread while each thread still sieves
// whole segments; with a whole segment's text per slot (4.6 MB) 15 threads would need 140 MB.
// Slots stay with their thread so that the text it writes is in its own cache: with slots passed
// around all threads, formatting took half as long again.
//
// Why sieve first: a thread whose bitmap is free sieves before it formats, as the pieces wait on
// segments in order and only the owner can sieve one. Formatting first left 4 threads asleep a
// third of the time at 10^10, waiting for a segment whose owner was formatting (1.1 s against
// 0.68 s). At 10^11 on 15 threads, 256 KiB segments in two bitmaps list in 2.1 s, against 2.8 s
// for three bitmaps of 128 KiB and 3.3 s for two.
//
// Why only teams of six or more give pages to a pipe (output.cpp): fresh pages cost processor
// time that fewer threads can't spare. On four, giving gained nothing into cat at 2^31 and
// ranged from 18% faster to 8% slower at 10^10; on six it was 1.3 to 1.4 times as fast.
//
// Memory: the slots together take at most 6 MiB (two per thread on 15 threads, up to eight on
// fewer), each thread 512 KiB of bitmaps and its sieving primes (12 bytes each: 27,000 of them,
// 330 KB, at 10^11). Threads are capped at 16, which keeps a run at 10^11 within 24 MiB however
// many processors there are: 21.4 MiB on 15 threads, 22.5 MiB on 16.
#include "listing.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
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
constexpr std::uint64_t max_piece_bytes = 8 * 1024;
constexpr std::size_t max_slots = 8;
constexpr unsigned bitmaps_per_thread = 2;
constexpr unsigned give_pages_from = 6;

// Formats the piece of `bits` (a segment starting at wheel byte `segment`) that starts `offset`
// bytes into it, at most `piece` bytes, into `text`, with 2, 3 and 5 ahead of the very first.
void format_piece(std::span<const std::uint8_t> bits, std::uint64_t segment, std::uint64_t offset,
                  std::uint64_t piece, std::uint64_t last, TextBuffer& text) {
  text.clear();
  if (segment == 0 && offset == 0) {
    for (const std::uint64_t n : {2u, 3u, 5u}) {
      if (n <= last) format_number(n, text);
    }
  }
  if (offset >= bits.size()) return;  // the last segment may be short
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(piece, bits.size() - offset));
  format_primes(bits.subspan(static_cast<std::size_t>(offset), length), segment + offset, text);
}

int list_on_one_thread(std::uint64_t last, const Layout& layout, Output& out) {
  try {
    Sieve sieve(last, layout.segment);
    TextBuffer text(layout.slot_bytes);
    for (std::uint64_t segment = 0; segment <= last / 30; segment += layout.segment) {
      const auto bits = sieve.sieve(segment);
      for (std::uint64_t offset = 0; offset < bits.size(); offset += layout.piece) {
        format_piece(bits, segment, offset, layout.piece, last, text);
        if (!out.write(text.data(), text.size())) return exit_status::write_failed;
      }
    }
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
  return exit_status::listed;
}

// One segment's bitmap, sieved by the thread that owns it and formatted by any.
struct Bitmap {
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  static constexpr std::uint64_t failed = std::uint64_t{1} << 63;  // with the segment's number

  std::unique_ptr<std::uint8_t[]> bits;
  std::size_t size = 0;                       // the bytes sieved, padded to whole words
  std::atomic<std::uint64_t> holds{none};     // the number of the segment sieved into it
  std::atomic<std::uint64_t> unformatted{0};  // its pieces not formatted yet: free at 0
};

// Where a thread sleeps when it has nothing to do, until another rings: a thread changes what
// others wait for first, then rings them.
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
  void ring() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rings_;
    rung_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable rung_;
  std::uint64_t rings_ = 0;
};

// A text slot: its thread formats a piece into it, the writer writes it out and frees it.
struct Worker;
struct Slot {
  std::atomic<bool> busy{false};
  bool failed = false;  // no text: memory ran out
  TextBuffer text;
  Worker* owner = nullptr;
};

// What one thread works with. All of it is allocated before the thread starts, on the main
// thread, so that a thread that could not have its memory is simply not started.
class Team;
struct Worker {
  Worker(Team& team, unsigned index, std::uint64_t last, const Layout& layout)
      : team(team),
        index(index),
        sieve(last, layout.segment, (layout.threads - 1) * layout.chunk),
        bitmaps(new Bitmap[bitmaps_per_thread]),
        slots(new Slot[layout.slots / layout.threads]) {
    for (unsigned b = 0; b < bitmaps_per_thread; ++b) {
      bitmaps[b].bits.reset(new std::uint8_t[layout.segment + 8]);
    }
    for (std::size_t s = 0; s < layout.slots / layout.threads; ++s) {
      slots[s].text = TextBuffer(layout.slot_bytes);
      slots[s].owner = this;
    }
  }
  Team& team;
  const unsigned index;  // the worker owns the chunks k with k % (team size) == index
  Sieve sieve;
  std::unique_ptr<Bitmap[]> bitmaps;  // its segments in turn
  std::unique_ptr<Slot[]> slots;      // text slots, kept by this thread so they stay in its cache
  Doorbell bell;
  pthread_t thread{};
};

// Threads are started with small stacks (the work needs a few KiB) rather than the default 8 MiB,
// so that an address-space limit leaves room for all of them.
constexpr std::size_t thread_stack_bytes = 512 * 1024;

class Team {
 public:
  Team(std::uint64_t last, const Layout& layout, Output& out)
      : last_(last),
        layout_(layout),
        segments_(last / 30 / layout.segment + 1),
        per_segment_(layout.segment / layout.piece),
        pieces_(segments_ * per_segment_),
        chunk_segments_(layout.chunk / layout.segment),
        slots_per_thread_(layout.slots / layout.threads),
        window_(layout.slots + 1),
        ready_(new std::atomic<Slot*>[window_]),
        out_(out) {
    for (std::size_t w = 0; w < window_; ++w) ready_[w].store(nullptr, std::memory_order_relaxed);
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
    stop_.store(true, std::memory_order_release);
    for (auto& worker : workers_) worker->bell.ring();
    for (auto& worker : workers_) pthread_join(worker->thread, nullptr);
  }

  unsigned size() const { return size_.load(std::memory_order_acquire); }

  // Waits until the list is written or can't be, and returns the exit status.
  int wait() {
    for (;;) {
      const std::uint64_t seen = bell_.seen();
      const int status = status_.load(std::memory_order_acquire);
      if (status >= 0) return status;
      bell_.wait(seen);
    }
  }

  void finish(int status) {
    int unknown = -1;
    if (!status_.compare_exchange_strong(unknown, status)) return;
    stop_.store(true, std::memory_order_release);
    bell_.ring();
  }

  // Writes the pieces that are ready, in order, unless another thread is writing already. Any
  // thread that makes a piece ready calls it; the one writing looks once more after it stops, so
  // a piece that became ready meanwhile is never left behind.
  void write_ready() {
    for (;;) {
      bool writing = false;
      if (!writing_.compare_exchange_strong(writing, true)) return;
      std::uint64_t g = written_;
      for (; g < pieces_; ++g) {
        std::atomic<Slot*>& entry = ready_[g % window_];
        Slot* const slot = entry.load();
        if (!slot) break;
        if (slot->failed) return finish(exit_status::out_of_memory);
        if (!out_.write(slot->text, layout_.pages)) {
          return finish(exit_status::write_failed);
        }
        entry.store(nullptr, std::memory_order_relaxed);
        slot->busy.store(false, std::memory_order_release);
        slot->owner->bell.ring();
      }
      written_ = g;
      if (g == pieces_) return finish(exit_status::listed);
      writing_.store(false);
      if (!ready_[g % window_].load()) return;
    }
  }

  static void* run(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.team.work(w);
    return nullptr;
  }

  // The bitmap that segment s is sieved into.
  Bitmap& bitmap_of(std::uint64_t s, unsigned team) {
    const std::uint64_t chunk = s / chunk_segments_;
    const std::uint64_t own = chunk / team * chunk_segments_ + s % chunk_segments_;
    return workers_[chunk % team]->bitmaps[own % bitmaps_per_thread];
  }

  // Formats the next piece into one of the worker's slots if its segment is sieved and a slot is
  // free; false when it can't. At most one piece per slot is on its way, so the window of ready
  // pieces never runs over.
  bool format_next(Worker& worker, unsigned team) {
    std::uint64_t g = next_piece_.load(std::memory_order_acquire);
    if (g >= pieces_) return false;
    Slot* slot = nullptr;
    for (std::size_t s = 0; s < slots_per_thread_ && !slot; ++s) {
      if (!worker.slots[s].busy.load(std::memory_order_acquire)) slot = &worker.slots[s];
    }
    if (!slot) return false;
    const std::uint64_t s = g / per_segment_;
    Bitmap& bitmap = bitmap_of(s, team);
    const std::uint64_t holds = bitmap.holds.load(std::memory_order_acquire);
    if (holds != s && holds != (s | Bitmap::failed)) return false;
    if (!next_piece_.compare_exchange_strong(g, g + 1)) return true;  // another thread took it
    slot->busy.store(true, std::memory_order_relaxed);
    slot->failed = holds != s;
    if (!slot->failed) {
      try {
        format_piece({bitmap.bits.get(), bitmap.size}, s * layout_.segment,
                     g % per_segment_ * layout_.piece, layout_.piece, last_, slot->text);
      } catch (const std::bad_alloc&) {
        slot->failed = true;
      }
    }
    ready_[g % window_].store(slot);
    write_ready();
    if (bitmap.unformatted.fetch_sub(1) == 1) workers_[s / chunk_segments_ % team]->bell.ring();
    return true;
  }

  void work(Worker& worker) {
    unsigned team;
    while ((team = size_.load(std::memory_order_acquire)) == 0) size_.wait(0);
    // The worker's own segments, in order: the j-th is segment own(j).
    const auto own = [&](std::uint64_t j) {
      const std::uint64_t chunk = j / chunk_segments_ * team + worker.index;
      return chunk * chunk_segments_ + j % chunk_segments_;
    };
    std::uint64_t j = 0;
    while (!stop_.load(std::memory_order_acquire)) {
      const std::uint64_t seen = worker.bell.seen();
      const std::uint64_t s = own(j);
      Bitmap& bitmap = worker.bitmaps[j % bitmaps_per_thread];
      if (s < segments_ && bitmap.unformatted.load(std::memory_order_acquire) == 0) {
        std::uint64_t holds = s;
        try {
          bitmap.size = worker.sieve.sieve(s * layout_.segment, bitmap.bits.get()).size();
        } catch (const std::bad_alloc&) {
          holds = s | Bitmap::failed;
        }
        bitmap.unformatted.store(per_segment_, std::memory_order_relaxed);
        bitmap.holds.store(holds, std::memory_order_release);
        for (unsigned t = 0; t < team; ++t) {
          if (t != worker.index) workers_[t]->bell.ring();
        }
        if (holds != s) return;
        ++j;
        continue;
      }
      if (format_next(worker, team)) continue;
      if (s >= segments_ && next_piece_.load(std::memory_order_acquire) >= pieces_) return;
      worker.bell.wait(seen);
    }
  }

  const std::uint64_t last_;
  const Layout layout_;
  const std::uint64_t segments_;
  const std::uint64_t per_segment_;  // pieces per segment
  const std::uint64_t pieces_;
  const std::uint64_t chunk_segments_;
  const std::size_t slots_per_thread_;
  const std::size_t window_;                     // pieces formatted and not yet written, at most
  std::unique_ptr<std::atomic<Slot*>[]> ready_;  // piece g's slot at g % window_, once formatted
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<unsigned> size_{0};
  std::atomic<std::uint64_t> next_piece_{0};  // the next piece to format
  Output& out_;
  std::atomic<bool> writing_{false};  // held by the one thread that writes
  std::uint64_t written_ = 0;         // the pieces written, by the thread that holds writing_
  std::atomic<int> status_{-1};       // the exit status, once known
  Doorbell bell_;                     // the calling thread's, which waits for the status
  std::atomic<bool> stop_{false};
};

// The layout on `threads` threads, which may prove more than there are chunks.
Layout layout_on(std::uint64_t last, unsigned threads, const ListingOptions& options) {
  Layout layout{};
  layout.threads = threads;
  layout.pages = Output::Pages::copy;
  // A bound below one whole segment gets a segment just long enough, so that a short list does
  // not pay for clearing 256 KiB: `primes 1000` starts and ends as fast as a plain C program.
  layout.segment =
      options.segment_bytes
          ? options.segment_bytes
          : std::min<std::uint64_t>(Sieve::default_segment_bytes,
                                    std::bit_ceil(std::max<std::uint64_t>(last / 30 + 1, 8)));
  if (threads == 1) {
    layout.slots = 1;
    layout.slot_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(options.text_bytes, layout.segment * text_per_byte));
    layout.piece = std::max<std::uint64_t>(8, layout.slot_bytes / text_per_byte / 8 * 8);
    layout.chunk = layout.segment;
    return layout;
  }
  // At least two slots for each thread, so that all can format at once.
  const std::uint64_t fit = options.text_bytes / (2 * std::uint64_t{threads} * text_per_byte);
  layout.piece = std::clamp<std::uint64_t>(std::bit_floor(std::max<std::uint64_t>(fit, 1)), 8,
                                           std::min(max_piece_bytes, layout.segment));
  layout.slot_bytes = static_cast<std::size_t>(layout.piece * text_per_byte);
  layout.slots = threads * std::clamp<std::size_t>(
                               options.text_bytes / (threads * layout.slot_bytes), 2, max_slots);
  layout.chunk = std::max<std::uint64_t>(1, options.chunk_segments) * layout.segment;
  layout.pages = threads >= give_pages_from ? options.pages : Output::Pages::copy;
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
    Team team(last, layout, out);
    if (team.size() == 0) return list_on_one_thread(last, plan_listing(last, 1, options), out);
    return team.wait();
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
}

}  // namespace primes
