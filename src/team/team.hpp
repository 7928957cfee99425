// A team of threads that sieve, format and write one listing together.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "output/output.hpp"
#include "output/text_buffer.hpp"
#include "sieve/sieve.hpp"
#include "team/bitmap_ring.hpp"
#include "team/doorbell.hpp"
#include "team/governor.hpp"
#include "team/ledger.hpp"
#include "team/ordered_writer.hpp"
#include "team/spare_policy.hpp"
#include "team/starvation.hpp"
#include "team/team_layout.hpp"
#include "team/team_options.hpp"
#include "team/text_slot.hpp"

namespace primes {

class Team {
 public:
  // Starts up to layout.team_size threads listing the primes up to `last` into `out`. Each
  // thread's memory is taken here, before it starts; a thread that can't have its memory or
  // can't be started is done without, and the team may be empty.
  Team(std::uint64_t last, const Layout& layout, Output& out, const TeamOptions& options);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // The threads that started.
  unsigned size() const { return size_.load(); }

  // Waits until the list is written or can't be and every thread has gone, and returns the exit
  // status.
  int wait();

  // How many segments apart the team's ledger of segments tells them apart (ledger.hpp): a
  // sieving completed later than that finds its entry holding a later segment.
  static std::size_t segment_window(const Layout& layout);

 private:
  struct Worker;
  struct Spare;

  static void* run(void* worker);
  void work(Worker& worker);
  void apply_decision(Worker& worker);
  bool sieve_next(Worker& worker);
  bool format_next(Worker& worker);
  bool sieve_again(Worker& worker);
  bool format_again(Worker& worker);
  bool sieve_into(Worker& worker, Sieve& sieve, Bitmap& bitmap, std::uint64_t segment);
  void format_into(Worker& worker, std::uint64_t piece, Bitmap& bitmap, TextSlot& slot);
  bool starving(Worker& worker);
  Doorbell::Waiting waiting(const Worker& worker) const;
  std::int64_t wait_limit() const;
  std::int64_t sieve_patience() const { return segments_.patience(sieve_patience_floor); }
  std::int64_t format_patience() const { return pieces_.patience(format_patience_floor); }
  void hand_back_read(Worker& worker);
  void format_from(const Bitmap& bitmap, std::uint64_t piece, TextBuffer& text) const;
  void tell(TeamEvent event, unsigned thread, std::uint64_t unit) const;
  void publish_decision(const Decision& decision);
  void finish(int status);
  void join();
  void wake_all();
  void ring_all(const Worker* except);
  void ring_writers();
  void unpin_all();

  const std::uint64_t last_;
  const Layout layout_;
  const TeamOptions& options_;
  const std::vector<int> cpus_;  // the processors the team may use
  OrderedWriter writer_;
  // Who sieves each segment, and who formats each piece: the first to complete one has done it.
  Ledger segments_;
  Ledger pieces_;
  // Every thread's bitmaps, then the spare's.
  BitmapRing bitmaps_;
  // Whether each thread hands back the lines it reads of others' bitmaps (hand_back.hpp).
  const bool hands_back_;
  // The threads' workers; each starts as soon as it is made, and the first size_ of them are
  // there to look at for any thread.
  const std::unique_ptr<std::unique_ptr<Worker>[]> workers_;
  std::atomic<unsigned> size_{0};
  // What an idle thread sieves and formats again with, when the thread that holds it has held it
  // too long (team.cpp); none where memory is short.
  std::unique_ptr<Spare> spare_;
  std::atomic<std::uint64_t> next_segment_{0};  // the next segment nobody has started
  std::atomic<std::uint64_t> next_piece_{0};    // the next piece nobody has formatted
  // The governor's decision, as governor.hpp packs it, and whether a thread could not be kept on
  // its processor (then no thread is, from the next look on).
  std::atomic<std::uint64_t> decision_{0};
  std::atomic<bool> hold_refused_{false};
  StarvedCount starved_;  // the threads standing aside, starved of processor time
  Doorbell done_;         // rung when the list has ended, or a thread could not hold its processor
  // How often, in nanoseconds, the caller's thread looks at how the team shares its processors.
  static constexpr std::int64_t look_every = 10'000'000;
  // How often, at most, a thread judges its own share before it takes work: a read of the
  // kernel's counts costs about a microsecond, a segment a millisecond or more.
  static constexpr std::int64_t judge_every = 500'000;
  unsigned joined_ = 0;  // the threads joined, by the caller's thread
};

}  // namespace primes
