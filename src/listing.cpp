// The bitmap is cut into chunks of one sieve segment each. On one thread a chunk is sieved,
// formatted and written in turn. On T threads, chunk k belongs to thread k mod T, which sieves
// and formats it into one of its two text slots while the main thread writes the finished slots
// strictly in chunk order. Each thread keeps its own sieving
// primes and jumps over the chunks of the others, so threads share nothing but their slots, and
// memory stays at two slots and one sieve per thread whatever the bound.
//
// Larger segments sieve faster: up to 2^31 on one core the sieve takes about 330 ms with 128 KiB
// segments against 410 ms with 32 KiB, as a prime's fixed cost per segment is paid less often.
// But a chunk's text is about 17 times its bitmap, and each thread holds two chunks of text, so
// the segment is the largest from 32 to 128 KiB whose slots fit an 18 MiB budget: 128 KiB on up
// to 4 threads, 64 KiB on up to 8, 32 KiB beyond.
#include "listing.hpp"

#include <pthread.h>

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

// Room for the text of any one chunk, per byte of its bitmap: the densest chunk, the first, takes
// at most 17 (78498 primes below 10^6, 7 bytes or fewer each, from 32 KiB of bitmap). A buffer
// grows if ever a chunk needs more, but growing by doubling would leave it twice what it uses.
constexpr std::size_t text_per_byte = 18;

// What all text slots together may take: 18 MiB keeps a whole run near 2^32 within 24 MiB.
constexpr std::size_t text_budget = 18 << 20;

// Sieves chunk `chunk` and replaces `text` with its primes.
void produce(Sieve& sieve, std::uint64_t chunk, std::uint64_t chunk_bytes, std::uint64_t last,
             TextBuffer& text) {
  text.clear();
  if (chunk == 0) {
    for (const std::uint64_t n : {2u, 3u, 5u}) {
      if (n <= last) format_number(n, text);
    }
  }
  const std::uint64_t first_byte = chunk * chunk_bytes;
  format_primes(sieve.sieve(first_byte, chunk_bytes), first_byte, text);
}

int list_on_one_thread(std::uint64_t last, std::uint64_t chunk_bytes, std::uint64_t chunks,
                       Output& out) {
  try {
    Sieve sieve(last);
    TextBuffer text(chunk_bytes * text_per_byte);
    for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
      produce(sieve, chunk, chunk_bytes, last, text);
      if (!out.write(text.data(), text.size())) return exit_status::write_failed;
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
  explicit Slot(std::size_t capacity) : text(capacity) {}
  std::atomic<std::uint32_t> state{free};
  TextBuffer text;

  // Blocks while the slot is in state `from`, and returns the state it moved to.
  std::uint32_t wait_while(State from) {
    std::uint32_t now;
    while ((now = state.load(std::memory_order_acquire)) == from) {
      state.wait(from, std::memory_order_acquire);
    }
    return now;
  }
};

// What one thread works with. All of it is allocated before the thread starts, on the main
// thread, so that a thread that could not have its memory is simply not started.
class Team;
struct Worker {
  Worker(Team& team, unsigned index, std::uint64_t last, std::size_t text_bytes)
      : team(team), index(index), sieve(last), slots{Slot(text_bytes), Slot(text_bytes)} {}
  Team& team;
  const unsigned index;  // the worker takes the chunks k with k % (team size) == index
  Sieve sieve;
  Slot slots[2];
  pthread_t thread{};
};

// Threads are started with small stacks (the work needs a few KiB) rather than the default 8 MiB,
// so that an address-space limit leaves room for all of them.
constexpr std::size_t thread_stack_bytes = 512 * 1024;

class Team {
 public:
  Team(std::uint64_t last, std::uint64_t chunk_bytes, std::uint64_t chunks, unsigned threads)
      : last_(last), chunk_bytes_(chunk_bytes), chunks_(chunks) {
    workers_.reserve(threads);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, thread_stack_bytes);
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers_.push_back(std::make_unique<Worker>(*this, t, last, chunk_bytes * text_per_byte));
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
      for (Slot& slot : worker->slots) {
        slot.state.store(Slot::stopped, std::memory_order_release);
        slot.state.notify_all();
      }
    }
    for (auto& worker : workers_) pthread_join(worker->thread, nullptr);
  }

  unsigned size() const { return size_.load(std::memory_order_acquire); }

  int write_all(Output& out) {
    const unsigned team = size();
    for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
      Slot& slot = slot_of(chunk, team);
      if (slot.wait_while(Slot::free) != Slot::full) return exit_status::out_of_memory;
      if (!out.write(slot.text.data(), slot.text.size())) return exit_status::write_failed;
      slot.state.store(Slot::free, std::memory_order_release);
      slot.state.notify_all();
    }
    return exit_status::listed;
  }

 private:
  Slot& slot_of(std::uint64_t chunk, unsigned team) {
    return workers_[chunk % team]->slots[(chunk / team) % 2];
  }

  static void* run(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.team.work(w);
    return nullptr;
  }

  void work(Worker& worker) {
    unsigned team;
    while ((team = size_.load(std::memory_order_acquire)) == 0) size_.wait(0);
    for (std::uint64_t chunk = worker.index; chunk < chunks_; chunk += team) {
      Slot& slot = slot_of(chunk, team);
      if (slot.wait_while(Slot::full) != Slot::free) return;
      std::uint32_t done = Slot::full;
      try {
        produce(worker.sieve, chunk, chunk_bytes_, last_, slot.text);
      } catch (const std::bad_alloc&) {
        done = Slot::failed;
      }
      std::uint32_t expected = Slot::free;
      const bool handed_over = slot.state.compare_exchange_strong(expected, done);
      slot.state.notify_all();
      if (!handed_over || done == Slot::failed) return;
    }
  }

  const std::uint64_t last_;
  const std::uint64_t chunk_bytes_;
  const std::uint64_t chunks_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<unsigned> size_{0};
};

}  // namespace

std::uint64_t chunk_bytes(unsigned threads) {
  const std::uint64_t slots = threads < 2 ? 1 : 2 * std::uint64_t{threads};
  std::uint64_t bytes = Sieve::max_segment_bytes;
  while (bytes > Sieve::min_segment_bytes && slots * bytes * text_per_byte > text_budget)
    bytes /= 2;
  return bytes;
}

int list_primes(std::uint64_t last, Output& out, unsigned threads) {
  if (last < 2) return exit_status::listed;
  const std::uint64_t bytes = chunk_bytes(threads);
  const std::uint64_t chunks = (last / 30 + bytes) / bytes;
  if (threads > chunks) threads = static_cast<unsigned>(chunks);
  if (threads < 2) return list_on_one_thread(last, bytes, chunks, out);
  try {
    Team team(last, bytes, chunks, threads);
    if (team.size() == 0) return list_on_one_thread(last, bytes, chunks, out);
    return team.write_all(out);
  } catch (const std::bad_alloc&) {
    return exit_status::out_of_memory;
  }
}

}  // namespace primes
