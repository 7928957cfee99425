// A listing on a team whose threads the scheduler stops, or whose memory runs out, anywhere.
#include "team/team.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exit_status.hpp"
#include "layout.hpp"
#include "listing.hpp"
#include "machine/cpus.hpp"
#include "machine/memory_room.hpp"
#include "reference.hpp"

namespace primes {
namespace {

// Short segments, so that a small bound makes many of them and of their pieces.
ListingOptions short_segments() {
  return {.segment_bytes = 1024, .text_bytes = 64 << 10};
}

// What a listing wrote and the status it ended with, in a child process of its own that is
// ended if the listing takes more than 60 seconds: a listing that waits for ever fails the test
// instead of hanging it.
struct Listed {
  std::string text;
  int status = -1;  // the exit status, or -1 when the child did not end by itself
};

Listed run_listing(std::uint64_t last, unsigned threads, const ListingOptions& options,
                   unsigned alarm_seconds = 60) {
  FILE* file = std::tmpfile();
  const pid_t child = fork();
  if (child == 0) {
    alarm(alarm_seconds);
    Output out(fileno(file));
    _exit(list_primes(last, out, threads, options));
  }
  Listed run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.text.resize(static_cast<std::size_t>(lseek(fileno(file), 0, SEEK_END)));
  pread(fileno(file), run.text.data(), run.text.size(), 0);
  std::fclose(file);
  return run;
}

// A `T` in memory this process shares with the child processes run_listing makes, for hooks that
// run there to count what the listing does; none when no memory could be mapped.
template <class T>
class Shared {
 public:
  Shared()
      : memory_(
            mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (memory_ != MAP_FAILED) value_ = new (memory_) T{};
  }
  ~Shared() {
    if (value_) munmap(memory_, sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T* get() const { return value_; }

 private:
  void* memory_;
  T* value_ = nullptr;
};

// What a team's threads have told (TeamEvent), for hooks in the child process to wait on: a
// thread stopped "until the list is past X" waits for that event rather than for some time.
class Events {
 public:
  void tell(TeamEvent event, unsigned, std::uint64_t unit) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::uint64_t& highest = highest_[static_cast<std::size_t>(event)];
      highest = std::max(highest, unit + 1);
    }
    changed_.notify_all();
  }
  // Waits until `event` has been told of `unit` or a later one.
  void wait_for(TeamEvent event, std::uint64_t unit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return highest_[static_cast<std::size_t>(event)] > unit; });
  }
  // As wait_for(), for `seconds` at most: false when it was not told by then.
  bool wait_for(TeamEvent event, std::uint64_t unit, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return highest_[static_cast<std::size_t>(event)] > unit; });
  }
  // As tell() and wait_for(), for one unit exactly.
  void tell_exactly(TeamEvent event, unsigned, std::uint64_t unit) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      exactly_.insert({static_cast<int>(event), unit});
    }
    changed_.notify_all();
  }
  bool wait_for_exactly(TeamEvent event, std::uint64_t unit, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      return exactly_.count({static_cast<int>(event), unit}) != 0;
    });
  }
  void wait_for_exactly(TeamEvent event, std::uint64_t unit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return exactly_.count({static_cast<int>(event), unit}) != 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::uint64_t, 16> highest_{};  // for each event, its highest unit told, plus one
  std::set<std::pair<int, std::uint64_t>> exactly_;
};

// How many processors the calling thread may run on; none where that can't be read.
std::optional<unsigned> processors_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// Raises `most` to `value` where it is lower, or lowers `least` to it where it is higher, as
// threads tell their values in any order.
void keep_most(std::atomic<unsigned>& most, unsigned value) {
  unsigned seen = most.load();
  while (value > seen && !most.compare_exchange_weak(seen, value)) {
  }
}
void keep_least(std::atomic<unsigned>& least, unsigned value) {
  unsigned seen = least.load();
  while (value < seen && !least.compare_exchange_weak(seen, value)) {
  }
}

// The bound of the listings whose threads are stopped, and its list, made once.
constexpr std::uint64_t stalled_last = 3'000'000;
const std::string& stalled_list() {
  static const std::string text = testing::as_text(testing::reference_primes(stalled_last));
  return text;
}

// That `run` came out whole and in order, with status 0; `where` says which run it was.
void expect_whole(const Listed& run, const std::string& where) {
  EXPECT_EQ(run.status, exit_status::listed) << where;
  EXPECT_TRUE(run.text == stalled_list())
      << where << ": " << run.text.size() << " of " << stalled_list().size() << " bytes";
}

// Threads that stop for a while, now here, now there, as on a busy machine, hold up only the
// work they are on: the list comes out whole and in order, whether the team holds its
// processors (each thread kept on one, watching while it waits) or not, and with its spare or
// without (as under a memory limit).
TEST(Team, ListsEverythingWhileThreadsStall) {
  for (const bool spare : {true, false})
    for (const bool hold : {false, true})
      for (const unsigned threads : {2u, 3u, 8u, 16u}) {
        ListingOptions options = short_segments();
        options.team.hold_processors = hold;
        if (!spare) options.room = MemoryRoom{.resident = std::uint64_t{1} << 40};
        ASSERT_EQ(plan_listing(stalled_last, threads, options).spare(), spare);
        options.team.before_sieve = [](unsigned thread, std::uint64_t segment) {
          if (thread == 0 || (segment * 7 + thread) % 11 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
          }
        };
        options.team.before_format = [](unsigned thread, std::uint64_t piece) {
          if ((piece * 5 + thread) % 13 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        const Listed run = run_listing(stalled_last, threads, options);
        expect_whole(run, std::to_string(threads) + " threads, hold " + std::to_string(hold) +
                              ", spare " + std::to_string(spare));
      }
}

// Threads that stand down (while other processes keep processors busy) take no new segment once
// theirs is done, and leave the others to carry the list: it comes out whole and in order, with
// all threads but one standing down from the start, on 2, 3, 8 and 16 threads.
TEST(Team, ListsEverythingWithThreadsStandingDown) {
  constexpr unsigned most = 16;
  struct Counts {
    std::atomic<unsigned> sieved[most];
  };
  const Shared<Counts> shared;
  ASSERT_NE(shared.get(), nullptr);
  std::atomic<unsigned>* const sieved = shared.get()->sieved;
  for (const unsigned threads : {2u, 3u, 8u, most}) {
    for (unsigned t = 0; t < most; ++t) sieved[t].store(0);
    ListingOptions options = short_segments();
    options.team.stand_down = threads - 1;
    options.team.before_sieve = [sieved](unsigned thread, std::uint64_t) {
      sieved[thread].fetch_add(1);
    };
    const Layout layout = plan_listing(stalled_last, threads, options);
    ASSERT_EQ(layout.team_size, threads);
    expect_whole(run_listing(stalled_last, threads, options), std::to_string(threads) + " threads");
    // The first thread sieved every segment; the others, standing down, none.
    EXPECT_EQ(sieved[0].load(), stalled_last / 30 / layout.segment + 1) << threads << " threads";
    for (unsigned t = 1; t < threads; ++t) {
      EXPECT_EQ(sieved[t].load(), 0u) << threads << " threads, thread " << t;
    }
  }
}

// How often each segment was sieved, first and late, seen by this process and the child alike.
template <std::size_t segments>
struct SieveCounts {
  std::atomic<unsigned> sieved[segments];
  std::atomic<unsigned> late[segments];
  void clear() {
    for (auto& n : sieved) n.store(0);
    for (auto& n : late) n.store(0);
  }
};

// Stops whichever thread first sieves a segment of `stopped` until the list has formatted piece
// `past(segment)` or later, as a thread the scheduler has stopped would; counts every sieving,
// and the late ones.
template <std::size_t segments>
void stop_sieving(ListingOptions& options, SieveCounts<segments>* counts,
                  std::vector<std::uint64_t> stopped,
                  std::function<std::uint64_t(std::uint64_t)> past) {
  const auto events = std::make_shared<Events>();
  options.team.on_event = [events, counts](TeamEvent event, unsigned thread, std::uint64_t unit) {
    if (event == TeamEvent::sieved_late) counts->late[unit].fetch_add(1);
    events->tell(event, thread, unit);
  };
  options.team.before_sieve = [=](unsigned, std::uint64_t segment) {
    if (counts->sieved[segment].fetch_add(1) != 0) return;
    if (std::find(stopped.begin(), stopped.end(), segment) == stopped.end()) return;
    events->wait_for(TeamEvent::formatted, past(segment));
  };
}

// A thread stopped while the list waits for its segment: an idle thread sieves that segment
// again with the spare, the stopped thread's sieving comes in late and is dropped, and the list
// is written once, whole and in order, on 2, 3 and 8 threads. The stopped thread goes on only
// once the list is two segments past its own, so nothing here waits on time.
TEST(Team, SievesAgainWhatAStoppedThreadHolds) {
  constexpr std::size_t segments = 200;
  const Shared<SieveCounts<segments>> shared;
  SieveCounts<segments>* const counts = shared.get();
  ASSERT_NE(counts, nullptr);
  for (const unsigned threads : {2u, 3u, 8u}) {
    counts->clear();
    ListingOptions options = short_segments();
    const Layout layout = plan_listing(stalled_last, threads, options);
    ASSERT_LT(stalled_last / 30 / layout.segment, segments);
    const std::uint64_t pieces_per_segment = layout.segment / layout.piece;
    stop_sieving(options, counts, {10, 40, 70}, [pieces_per_segment](std::uint64_t segment) {
      return (segment + 2) * pieces_per_segment;
    });
    const Listed run = run_listing(stalled_last, threads, options);
    expect_whole(run, std::to_string(threads) + " threads");
    for (const std::uint64_t stopped : {10u, 40u, 70u}) {
      const auto where = ::testing::Message() << threads << " threads, segment " << stopped;
      EXPECT_EQ(counts->sieved[stopped].load(), 2u) << where;
      EXPECT_EQ(counts->late[stopped].load(), 1u) << where;
    }
  }
}

// A thread stopped on a segment until the team's ledger of segments has wrapped past it: the
// spare sieves that segment again, and the stopped thread's sieving comes in only once the
// segment a window further on, which shares its entry, is taken and still being sieved. That
// late sieving is dropped and mistaken for no later segment's. (A window keyed by number alone
// once let such a sieving take the later segment's claim, and its bitmap was never freed; builds
// with assertions check at the end that every bitmap is free.) The bound is sized from each
// team's window, so that the segments outnumber it.
TEST(Team, DropsASievingCompletedPastTheLedgersWindow) {
  constexpr std::size_t segments = 4096;
  const Shared<SieveCounts<segments>> shared;
  SieveCounts<segments>* const counts = shared.get();
  const Shared<std::atomic<bool>> timed_out;
  ASSERT_NE(counts, nullptr);
  ASSERT_NE(timed_out.get(), nullptr);
  constexpr std::uint64_t stopped = 10;
  for (const unsigned threads : {3u, 8u, 16u}) {
    counts->clear();
    timed_out.get()->store(false);
    ListingOptions options = short_segments();
    // No thread stands down or aside, however few processors it shares: the list must get a
    // window on while one thread is stopped.
    options.team.stand_down = 0;
    options.team.run_times = [](unsigned) -> std::optional<RunTimes> { return std::nullopt; };
    const std::uint64_t window = Team::segment_window(plan_listing(stalled_last, threads, options));
    const std::uint64_t sharer = stopped + window;  // the next segment of the stopped one's entry
    const std::uint64_t last = (sharer + 100) * options.segment_bytes * 30 - 1;
    const Layout layout = plan_listing(last, threads, options);
    const auto where = ::testing::Message() << threads << " threads, window " << window;
    ASSERT_EQ(layout.team_size, threads) << where;
    ASSERT_EQ(Team::segment_window(layout), window) << where;
    ASSERT_GT(layout.segments, sharer) << where;
    ASSERT_LE(layout.segments, segments) << where;
    const auto events = std::make_shared<Events>();
    const auto sharer_taken = std::make_shared<std::promise<void>>();
    const std::shared_future<void> sharer_sieving = sharer_taken->get_future().share();
    options.team.on_event = [events, counts](TeamEvent event, unsigned thread, std::uint64_t unit) {
      if (event != TeamEvent::sieved_late) return;
      counts->late[unit].fetch_add(1);
      events->tell_exactly(event, thread, unit);
    };
    std::atomic<bool>* const timeout = timed_out.get();
    options.team.before_sieve = [=](unsigned, std::uint64_t segment) {
      if (counts->sieved[segment].fetch_add(1) != 0) return;
      if (segment == stopped &&
          sharer_sieving.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        timeout->store(true);
      }
      if (segment == sharer) {
        sharer_taken->set_value();
        if (!events->wait_for_exactly(TeamEvent::sieved_late, stopped, 20)) timeout->store(true);
      }
    };
    const Listed run = run_listing(last, threads, options);
    const std::string all = testing::as_text(testing::reference_primes(last));
    EXPECT_EQ(run.status, exit_status::listed) << where;
    EXPECT_TRUE(run.text == all) << where << ": " << run.text.size() << " bytes";
    EXPECT_FALSE(timeout->load()) << where << ": the stopped thread came in at some other time";
    EXPECT_EQ(counts->sieved[stopped].load(), 2u) << where;
    EXPECT_EQ(counts->late[stopped].load(), 1u) << where;
  }
}

// A thread stopped while it formats the next piece to write: an idle thread takes that piece
// over and formats it again, the stopped thread's text comes in late and is dropped, and the list
// is written once, whole and in order, on 2, 3 and 8 threads. The stopped thread goes on only
// once the other formatting has completed, so each piece is formatted exactly twice.
TEST(Team, FormatsAgainWhatAStoppedThreadHolds) {
  const std::uint64_t last = stalled_last;
  // How often each piece was formatted, and late, seen by this process and the child alike.
  constexpr std::size_t pieces = 4096;
  struct Counts {
    std::atomic<unsigned> formatted[pieces];
    std::atomic<unsigned> late[pieces];
  };
  const Shared<Counts> shared;
  Counts* const counts = shared.get();
  ASSERT_NE(counts, nullptr);
  for (const unsigned threads : {2u, 3u, 8u}) {
    for (std::size_t p = 0; p < pieces; ++p)
      counts->formatted[p].store(0), counts->late[p].store(0);
    ListingOptions options = short_segments();
    const Layout layout = plan_listing(last, threads, options);
    ASSERT_GT(layout.team_size, 1u);
    const std::uint64_t all_pieces = last / 30 / layout.piece + 1;
    ASSERT_LE(all_pieces, pieces);
    const std::array<std::uint64_t, 3> stopped = {all_pieces / 10, all_pieces / 2,
                                                  all_pieces * 9 / 10};
    const auto done = std::make_shared<Events>();
    // Per piece, whether its first formatting has completed: the stopped thread waits for that.
    options.team.on_event = [done, counts](TeamEvent event, unsigned thread, std::uint64_t piece) {
      if (event == TeamEvent::formatted_late) counts->late[piece].fetch_add(1);
      if (event == TeamEvent::formatted) done->tell_exactly(event, thread, piece);
    };
    options.team.before_format = [done, counts, stopped](unsigned, std::uint64_t piece) {
      if (counts->formatted[piece].fetch_add(1) != 0) return;
      if (std::find(stopped.begin(), stopped.end(), piece) == stopped.end()) return;
      done->wait_for_exactly(TeamEvent::formatted, piece);
    };
    const Listed run = run_listing(last, threads, options);
    expect_whole(run, std::to_string(threads) + " threads");
    for (const std::uint64_t piece : stopped) {
      EXPECT_EQ(counts->formatted[piece].load(), 2u) << threads << " threads, piece " << piece;
      EXPECT_EQ(counts->late[piece].load(), 1u) << threads << " threads, piece " << piece;
    }
  }
}

// The governor's readings scripted to switch at every look, holding the processors and letting
// them go, standing threads down and calling them back: each thread applies each decision to
// itself as it comes, and the list comes out whole and in order. Thread 0 waits, on its first
// segment, until the governor has looked eight times, so that the switches fall mid-list.
TEST(Team, ListsEverythingWhileTheGovernorSwitches) {
  const unsigned cpus = std::max(1u, usable_cpus());
  for (const unsigned threads : {2u, 8u}) {
    const auto looks = std::make_shared<Events>();
    ListingOptions options = short_segments();
    // Without the spare, so that the list waits for thread 0's segment.
    options.room = MemoryRoom{.resident = std::uint64_t{1} << 40};
    options.team.readings = [looks, cpus](unsigned look) -> std::optional<Readings> {
      looks->tell(TeamEvent::decided, 0, look);
      switch (look % 3) {
        case 0:
          return Readings{100, 0.0};  // every thread waited: hold
        case 1:
          return Readings{0, (cpus - 1) / 2.0};  // a few busy: stand some down
        default:
          return Readings{0, std::nullopt};  // nothing known
      }
    };
    const auto waited = std::make_shared<std::atomic<bool>>(false);
    options.team.before_sieve = [looks, waited](unsigned thread, std::uint64_t) {
      if (thread == 0 && !waited->exchange(true)) looks->wait_for(TeamEvent::decided, 8);
    };
    expect_whole(run_listing(stalled_last, threads, options), std::to_string(threads) + " threads");
  }
}

// Threads whose counts say they get under a quarter of their processor stand aside: from the
// moment one does until it comes back, it sieves and formats nothing, and what it published is
// written by the others. Never all of them at once, even where every thread is starved; the
// list comes out whole and in order either way.
TEST(Team, StarvedThreadsStandAsideButNeverAll) {
  constexpr unsigned most = 8;
  struct Counts {
    std::atomic<bool> aside[most];
    std::atomic<unsigned> stood_aside, standing, most_standing, done_aside;
  };
  const Shared<Counts> shared;
  ASSERT_NE(shared.get(), nullptr);
  Counts* const counts = shared.get();
  for (const bool all_starved : {false, true}) {
    for (const unsigned threads : {2u, 3u, most}) {
      for (unsigned t = 0; t < most; ++t) counts->aside[t].store(false);
      counts->stood_aside.store(0);
      counts->standing.store(0);
      counts->most_standing.store(0);
      counts->done_aside.store(0);
      ListingOptions options = short_segments();
      // The odd threads, or all, run 1% of the time they could, on a clock a thousand times as
      // fast as the wall's, so that a short listing has time enough to judge.
      options.team.run_times = [all_starved](unsigned thread) -> std::optional<RunTimes> {
        const auto now = 1000 * static_cast<std::uint64_t>(
                                    std::chrono::steady_clock::now().time_since_epoch().count());
        if (all_starved || thread % 2 == 1) return RunTimes{now / 100, now};
        return RunTimes{now, 0};
      };
      // The even threads format their first piece only once a thread has stood aside (or 20 s
      // have gone), so that the list can't end before an odd thread has run, and judged itself,
      // however late the scheduler starts it.
      const auto events = std::make_shared<Events>();
      const auto blocked = std::make_shared<std::array<std::atomic<bool>, most>>();
      options.team.before_format = [events, blocked](unsigned thread, std::uint64_t) {
        if (thread % 2 == 0 && !(*blocked)[thread].exchange(true)) {
          events->wait_for(TeamEvent::stood_aside, 0, 20);
        }
      };
      options.team.on_event = [counts, events](TeamEvent event, unsigned thread,
                                               std::uint64_t unit) {
        events->tell(event, thread, unit);
        switch (event) {
          case TeamEvent::stood_aside: {
            counts->aside[thread].store(true);
            counts->stood_aside.fetch_add(1);
            keep_most(counts->most_standing, counts->standing.fetch_add(1) + 1);
            break;
          }
          case TeamEvent::came_back:
            counts->aside[thread].store(false);
            counts->standing.fetch_sub(1);
            break;
          case TeamEvent::sieved:
          case TeamEvent::formatted:
          case TeamEvent::sieve_taken:
          case TeamEvent::format_taken:
            if (counts->aside[thread].load()) counts->done_aside.fetch_add(1);
            break;
          default:
            break;
        }
      };
      const std::string where =
          std::to_string(threads) + " threads" + (all_starved ? ", all starved" : "");
      expect_whole(run_listing(stalled_last, threads, options), where);
      EXPECT_GT(counts->stood_aside.load(), 0u) << where;
      EXPECT_EQ(counts->done_aside.load(), 0u) << where << ": work done standing aside";
      EXPECT_LT(counts->most_standing.load(), threads) << where << ": all stood aside at once";
    }
  }
}

// A thread that found nothing to do sleeps until rung: the segment it waits for, once published,
// wakes it (without a spare, nothing else would). Whichever thread sieves the first segment does
// so once the other sleeps, and formats nothing until the other has formatted: woken late, or
// never, the other leaves it waiting out its 5 s.
TEST(Team, WakesTheThreadsThatWaitWhenASegmentIsPublished) {
  struct Counts {
    std::atomic<bool> timed_out;
    std::atomic<int> first;  // the thread that sieves the first segment
  };
  const Shared<Counts> shared;
  ASSERT_NE(shared.get(), nullptr);
  Counts* const counts = shared.get();
  counts->timed_out.store(false);
  counts->first.store(-1);
  ListingOptions options = short_segments();
  options.room = MemoryRoom{.resident = std::uint64_t{1} << 40};  // no spare
  ASSERT_FALSE(plan_listing(stalled_last, 2, options).spare());
  const auto events = std::make_shared<Events>();
  options.team.on_event = [events](TeamEvent event, unsigned thread, std::uint64_t) {
    if (event == TeamEvent::sleeps || event == TeamEvent::formatted) {
      events->tell_exactly(event, thread, thread);
    }
  };
  options.team.before_sieve = [events, counts](unsigned thread, std::uint64_t segment) {
    if (segment != 0) return;
    counts->first.store(static_cast<int>(thread));
    if (!events->wait_for_exactly(TeamEvent::sleeps, 1 - thread, 5)) counts->timed_out.store(true);
  };
  options.team.before_format = [events, counts](unsigned thread, std::uint64_t) {
    if (static_cast<int>(thread) != counts->first.load()) return;
    if (!events->wait_for_exactly(TeamEvent::formatted, 1 - thread, 5)) {
      counts->timed_out.store(true);
    }
  };
  expect_whole(run_listing(stalled_last, 2, options), "2 threads");
  EXPECT_NE(counts->first.load(), -1) << "nobody sieved the first segment";
  EXPECT_FALSE(counts->timed_out.load()) << "the sleeping thread was not woken";
}

// The last piece, formatted by a thread that is starved by then, is left for others to write;
// where they have all left already, that thread writes it itself once it has rested, and the
// list ends whole (in 10 s at the most, where a rest is 10 ms).
TEST(Team, WritesTheLastPieceAStarvedThreadLeftOnceTheOthersHaveGone) {
  ListingOptions options = short_segments();
  const Layout layout = plan_listing(stalled_last, 2, options);
  const std::uint64_t last_piece = stalled_last / 30 / layout.piece;
  const auto events = std::make_shared<Events>();
  const auto starved = std::make_shared<std::atomic<int>>(-1);
  const auto ran = std::make_shared<std::atomic<std::uint64_t>>(0);
  // On a clock a thousand times as fast as the wall's, every thread gets all its processor, but
  // the one that formats the last piece, which runs no more from then on.
  const auto clock = [] {
    return 1000 *
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  };
  options.team.run_times = [starved, ran, clock](unsigned thread) -> std::optional<RunTimes> {
    if (static_cast<int>(thread) == starved->load()) return RunTimes{ran->load(), clock()};
    return RunTimes{clock(), 0};
  };
  options.team.on_event = [events](TeamEvent event, unsigned thread, std::uint64_t) {
    if (event == TeamEvent::left) events->tell_exactly(event, thread, thread);
  };
  // It formats the last piece once the other thread has left, and a judgment is due.
  options.team.before_format = [events, starved, ran, clock, last_piece](unsigned thread,
                                                                         std::uint64_t piece) {
    if (piece != last_piece) return;
    ran->store(clock());
    starved->store(static_cast<int>(thread));
    events->wait_for_exactly(TeamEvent::left, 1 - thread, 5);
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
  };
  expect_whole(run_listing(stalled_last, 2, options, 10), "2 threads");
}

// A team that holds its processors keeps each thread on one of its own: every thread, once it
// has applied the hold, may run on one processor alone.
TEST(Team, HoldingKeepsEachThreadOnOneProcessor) {
  constexpr unsigned threads = 4;
  struct Counts {
    std::atomic<unsigned> held, widest;
  };
  const Shared<Counts> shared;
  ASSERT_NE(shared.get(), nullptr);
  Counts* const counts = shared.get();
  counts->held.store(0);
  counts->widest.store(0);
  ListingOptions options = short_segments();
  options.team.hold_processors = true;
  options.team.on_event = [counts](TeamEvent event, unsigned, std::uint64_t) {
    if (event != TeamEvent::held) return;
    const std::optional<unsigned> allowed = processors_allowed();
    if (!allowed) return;
    counts->held.fetch_add(1);
    keep_most(counts->widest, *allowed);
  };
  // Each thread's sieving waits until every thread has applied the hold (5 s at most), so that
  // none finds the list ended before it looks at the decision.
  options.team.before_sieve = [counts](unsigned, std::uint64_t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (counts->held.load() < threads && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  };
  expect_whole(run_listing(stalled_last, threads, options), "held");
  EXPECT_EQ(counts->held.load(), threads) << "threads that held a processor";
  EXPECT_EQ(counts->widest.load(), 1u) << "processors a held thread may run on";
}

// The list ends with the piece that holds the bound: no thread formats a piece wholly past it,
// which would hold no text. (Were there such pieces, memory running out while they were formatted
// would end a list that had all its text with status 3.)
TEST(Team, FormatsNoPiecePastTheBound) {
  for (const unsigned threads : {2u, 3u, 8u}) {
    ListingOptions options = short_segments();
    options.text_bytes = 16 << 10;  // pieces of 128 bytes of bitmap or less
    const Layout layout = plan_listing(stalled_last, threads, options);
    ASSERT_GT(layout.team_size, 1u);
    // The bound must not lie in its segment's last piece, or no piece would lie past it.
    ASSERT_LT(stalled_last / 30 % layout.segment, layout.segment - layout.piece);
    const std::uint64_t pieces = stalled_last / 30 / layout.piece + 1;
    options.team.before_format = [pieces](unsigned, std::uint64_t piece) {
      if (piece >= pieces) throw std::bad_alloc();
    };
    expect_whole(run_listing(stalled_last, threads, options), std::to_string(threads) + " threads");
  }
}

// Where memory runs out, for one thread or for all at once, while sieving or formatting, the
// listing ends at once with its status and an exact prefix of the list.
TEST(Team, EndsWithAnExactPrefixWhenMemoryRunsOut) {
  const std::uint64_t last = 3'000'000;
  const std::string all = testing::as_text(testing::reference_primes(last));
  struct Case {
    bool sieving;        // memory runs out in the sieve, else in the formatter
    bool every_thread;   // for every thread from that moment on, else for thread 0 alone
    std::uint64_t from;  // the segment or piece number from which it runs out
  };
  const Case cases[] = {
      {true, true, 0},  {true, true, 40},  {true, false, 3},  {true, false, 90},
      {false, true, 0}, {false, true, 60}, {false, false, 1}, {false, false, 90},
  };
  for (const unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
    for (const Case& c : cases) {
      ListingOptions options = short_segments();
      const auto failed = std::make_shared<std::atomic<bool>>(false);
      const auto fail = [c, failed](unsigned, std::uint64_t n) {
        if (n >= c.from && (c.every_thread || !failed->exchange(true))) throw std::bad_alloc();
      };
      (c.sieving ? options.team.before_sieve : options.team.before_format) = fail;
      const Listed run = run_listing(last, threads, options);
      const auto where = ::testing::Message()
                         << threads << " threads, " << (c.sieving ? "sieving" : "formatting")
                         << " from " << c.from << (c.every_thread ? " on all" : " on one");
      // Where memory runs out once, for one thread, the team's spare may sieve that segment again
      // before the failure is reported (seen under an emulator, where the exception takes
      // milliseconds): then the whole list, with status 0, is as true an end.
      if (!c.every_thread && run.status == exit_status::listed) {
        EXPECT_TRUE(run.text == all) << where << ": status 0 after a short list";
        continue;
      }
      EXPECT_EQ(run.status, exit_status::out_of_memory) << where;
      EXPECT_LT(run.text.size(), all.size()) << where;
      EXPECT_EQ(all.compare(0, run.text.size(), run.text), 0) << where;
      if (!run.text.empty()) {
        EXPECT_EQ(run.text.back(), '\t') << where;
      }
    }
  }
}

// A hold that one thread is refused (its processor is not there) is let go by every thread: the
// team decides anew not to hold, those that kept to a processor may run on any of the team's
// again, and the list comes out whole.
TEST(Team, LetsGoOfAHoldOneThreadIsRefused) {
  const std::vector<int> usable = usable_cpu_list();
  if (usable.size() < 2) GTEST_SKIP() << "a hold to let go needs two processors";
  constexpr unsigned threads = 3;
  struct Counts {
    std::atomic<bool> held[threads];
    std::atomic<unsigned> let_go, narrowest;
    std::atomic<bool> late;
  };
  const Shared<Counts> shared;
  ASSERT_NE(shared.get(), nullptr);
  Counts* const counts = shared.get();
  for (auto& held : counts->held) held.store(false);
  counts->let_go.store(0);
  counts->narrowest.store(CPU_SETSIZE);
  counts->late.store(false);
  ListingOptions options = short_segments();
  options.team.hold_processors = true;  // decision 1, the team's first
  // Threads 0 and 1 keep to a processor each; thread 2's is one no machine here has.
  options.team.cpus = std::vector<int>{usable[0], usable[1], CPU_SETSIZE - 1};
  const auto events = std::make_shared<Events>();
  options.team.on_event = [events, counts](TeamEvent event, unsigned thread, std::uint64_t unit) {
    events->tell(event, thread, unit);
    if (event == TeamEvent::held && thread < threads) counts->held[thread].store(true);
    if (event != TeamEvent::let_go) return;
    const std::optional<unsigned> allowed = processors_allowed();
    if (!allowed) return;
    keep_least(counts->narrowest, *allowed);
    counts->let_go.fetch_add(1);
    events->tell_exactly(event, thread, thread);
  };
  // Each thread has applied the hold before its first sieving, which waits (10 s at most) for
  // every thread to have got there and for the decision that lets the hold go (decision 2): its
  // next turn lets go. Each thread's first sieving from halfway on waits for the others that
  // held to have let go, so that the list can't end before they have.
  struct Turns {
    std::array<bool, threads> begun{}, halfway{};
  };
  const auto turns = std::make_shared<Turns>();
  constexpr std::uint64_t halfway = stalled_last / 30 / 1024 / 2;
  options.team.before_sieve = [events, counts, turns](unsigned thread, std::uint64_t segment) {
    if (thread >= threads) return;
    if (!turns->begun[thread]) {
      turns->begun[thread] = true;
      events->tell_exactly(TeamEvent::sieved, thread, thread);
      bool late = !events->wait_for(TeamEvent::decided, 2, 10);
      for (unsigned t = 0; t < threads; ++t) {
        late = !events->wait_for_exactly(TeamEvent::sieved, t, 10) || late;
      }
      if (late) counts->late.store(true);
    }
    if (segment < halfway || turns->halfway[thread]) return;
    turns->halfway[thread] = true;
    for (unsigned held = 0; held < threads; ++held) {
      if (held != thread && counts->held[held].load() &&
          !events->wait_for_exactly(TeamEvent::let_go, held, 10)) {
        counts->late.store(true);
      }
    }
  };
  expect_whole(run_listing(stalled_last, threads, options), "a hold refused");
  EXPECT_FALSE(counts->late.load()) << "the hold was not let go within 10 s";
  const unsigned held = counts->held[0].load() + counts->held[1].load() + counts->held[2].load();
  EXPECT_EQ(counts->let_go.load(), held) << "held threads that let go";
  if (held > 0) {
    EXPECT_GE(counts->narrowest.load(), 2u) << "processors a thread that let go may run on";
  }
}

}  // namespace
}  // namespace primes
