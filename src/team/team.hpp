// A team of threads that sieve, format and write one listing together.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "layout.hpp"
#include "output/output.hpp"
#include "output/text_buffer.hpp"
#include "team/doorbell.hpp"
#include "team/ordered_writer.hpp"

namespace primes {

class Team {
 public:
  // Starts up to layout.team_size threads listing the primes up to `last` into `out`. Each
  // thread's memory is taken here, before it starts; a thread that can't have its memory or
  // can't be started is done without, and the team may be empty.
  Team(std::uint64_t last, const Layout& layout, Output& out, const ListingOptions& options);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // The threads that started.
  unsigned size() const { return size_.load(); }

  // Waits until the list is written or can't be and every thread has gone, and returns the exit
  // status.
  int wait();

 private:
  struct Bitmap;
  struct Worker;
  struct Rescue;

  // What a kind of work (sieving a segment, formatting a piece) takes lately, and for how long
  // the list has waited on one piece of it: what tells an idle thread when to do it again.
  struct Watch {
    // Folds `nanos`, what one took, into the mean of the last few, the newest a `weight`th of it.
    void took(std::int64_t nanos, std::int64_t weight);
    // Three times what one takes lately, and at least `least` nanoseconds.
    std::int64_t patience(std::int64_t least) const;
    // Whether the list has waited on `number` for `limit` nanoseconds by `now`; a number other
    // than the last one asked about starts the count again.
    bool waited(std::uint64_t number, std::int64_t now, std::int64_t limit);

    std::atomic<std::int64_t> lately{0};
    std::atomic<std::uint64_t> waited_on{~std::uint64_t{0}};
    std::atomic<std::int64_t> since{0};  // in steady-clock nanoseconds
  };

  static void* run(void* worker);
  void work(Worker& worker);
  bool sieve_next(Worker& worker);
  bool format_next(Worker& worker);
  bool rescue_next(Worker& worker);
  std::uint64_t held_too_long(std::uint64_t frontier);
  bool reformat_next(Worker& worker);
  Doorbell::Waiting waiting(const Worker& worker) const;
  std::int64_t wait_limit() const;
  std::int64_t reformat_after() const;
  std::uint64_t pieces_in(std::uint64_t segment) const;
  void format_from(const Bitmap& bitmap, std::uint64_t piece, TextBuffer& text) const;
  static bool pin(Bitmap& bitmap, std::uint64_t segment);
  static void unpin(Bitmap& bitmap);
  bool claim(std::uint64_t segment);
  std::int64_t rescue_after() const;
  Bitmap* find_bitmap(Worker& worker, std::uint64_t segment);
  void set_holding(bool hold, const std::vector<int>& cpus);
  void set_parked(unsigned parked);
  void finish(int status);
  void join();
  void wake_all();
  void ring_all(const Worker* except);

  const std::uint64_t last_;
  const Layout layout_;
  const ListingOptions& options_;
  const std::uint64_t segments_;
  const std::uint64_t chunk_segments_;
  const std::uint64_t chunks_;
  const std::uint64_t pieces_per_segment_;
  // The pieces of the list: the last holds the bound, and none lies wholly past it, so that the
  // list has all its text once every piece is written, and only then.
  const std::uint64_t pieces_;
  OrderedWriter writer_;
  // The threads' workers; each starts as soon as it is made, and the first size_ of them are
  // there to look at for any thread.
  const std::unique_ptr<std::unique_ptr<Worker>[]> workers_;
  std::atomic<unsigned> size_{0};
  // Segments sieved again by an idle thread when the one that holds them has stopped (team.cpp).
  std::unique_ptr<Rescue> rescue_;
  // Which of two sievings of a segment is written: the first to claim it, at segment % this.
  static constexpr std::size_t claims_window = 1024;
  std::unique_ptr<std::atomic<std::uint64_t>[]> claims_;
  Watch sieving_;     // segments; waited on: the one the next piece is in
  Watch formatting_;  // pieces; waited on: the next to write, taken and not published
  std::atomic<std::uint64_t> next_chunk_{0};  // the next chunk nobody has started
  std::atomic<std::uint64_t> next_piece_{0};  // the next piece nobody has formatted
  Doorbell done_;                             // rung when the list has ended
  std::atomic<bool> holding_{false};          // whether the team holds its processors
  // How often, in nanoseconds, the caller's thread looks whether the team should hold them.
  static constexpr std::int64_t look_every = 10'000'000;
  unsigned joined_ = 0;  // the threads joined, by the caller's thread
};

}  // namespace primes
