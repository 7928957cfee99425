// A team of threads that sieve, format and write one listing together.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "doorbell.hpp"
#include "layout.hpp"
#include "ordered_writer.hpp"
#include "output.hpp"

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
  static bool pin(Bitmap& bitmap, std::uint64_t segment);
  static void unpin(Bitmap& bitmap);
  bool claim(std::uint64_t segment);
  std::int64_t rescue_after() const;
  Bitmap* find_bitmap(Worker& worker, std::uint64_t segment);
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
  std::atomic<std::uint64_t> stuck_segment_;    // the segment the next piece has waited for
  std::atomic<std::int64_t> stuck_since_{0};    // since when, in steady-clock nanoseconds
  std::atomic<std::int64_t> segment_nanos_{0};  // what sieving a segment takes lately
  std::atomic<std::uint64_t> stuck_piece_{~std::uint64_t{0}};  // the next piece to write, taken
  std::atomic<std::int64_t> stuck_piece_since_{0};             // and unpublished since when
  std::atomic<std::int64_t> piece_nanos_{0};                   // what formatting a piece takes
  std::atomic<std::uint64_t> next_chunk_{0};                   // the next chunk nobody has started
  std::atomic<std::uint64_t> next_piece_{0};  // the next piece nobody has formatted
  Doorbell done_;                             // rung when the list has ended
  unsigned joined_ = 0;                       // the threads joined, by the caller's thread
};

}  // namespace primes
