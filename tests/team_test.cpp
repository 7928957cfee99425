// A listing on a team whose threads the scheduler stops, or whose memory runs out, anywhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "exit_status.hpp"
#include "layout.hpp"
#include "listing.hpp"
#include "reference.hpp"

namespace primes {
namespace {

// Short segments and chunks, so that a small bound makes many of them and of their pieces.
ListingOptions short_segments() {
  return {.segment_bytes = 1024, .chunk_segments = 2, .text_bytes = 64 << 10};
}

// What a listing wrote and the status it ended with, in a child process of its own that is
// ended if the listing takes more than 20 seconds: a listing that waits for ever fails the test
// instead of hanging it.
struct Listed {
  std::string text;
  int status = -1;  // the exit status, or -1 when the child did not end by itself
};

Listed run_listing(std::uint64_t last, unsigned threads, const ListingOptions& options) {
  FILE* file = std::tmpfile();
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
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
// processors (each thread kept on one, watching while it waits) or not.
TEST(Team, ListsEverythingWhileThreadsStall) {
  for (const bool hold : {false, true})
    for (const unsigned threads : {2u, 3u, 8u, 16u}) {
      ListingOptions options = short_segments();
      options.hold_processors = hold;
      options.before_sieve = [](unsigned thread, std::uint64_t segment) {
        if (thread == 0 || (segment * 7 + thread) % 11 == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
      };
      options.before_format = [](unsigned thread, std::uint64_t piece) {
        if ((piece * 5 + thread) % 13 == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      };
      const Listed run = run_listing(stalled_last, threads, options);
      expect_whole(run, std::to_string(threads) + " threads, hold " + std::to_string(hold));
    }
}

// Threads that stand down (while other processes keep processors busy) take no new chunk once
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
    options.parked_threads = threads - 1;
    options.before_sieve = [sieved](unsigned thread, std::uint64_t) {
      sieved[thread].fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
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

// A thread stopped for long while the list waits for its segment: an idle thread sieves that
// segment again, and the one after it in the stopped thread's chunk, which the stopped thread
// then skips; the list is still written once, whole and in order, whichever sieving of a segment
// comes first, on 2, 3 and 8 threads. (Without the spare each stop lasts its two seconds, and
// nothing is sieved again.)
TEST(Team, SievesAgainWhatAStoppedThreadHolds) {
  const std::uint64_t last = stalled_last;
  // Seen by this process and the child alike: how often each segment was sieved, and the pieces
  // formatted so far (the highest piece number plus one).
  constexpr std::size_t segments = 200;
  struct Counts {
    std::atomic<unsigned> sieved[segments];
    std::atomic<std::uint64_t> formatted;
  };
  const Shared<Counts> shared;
  Counts* const counts = shared.get();
  ASSERT_NE(counts, nullptr);
  for (const unsigned threads : {2u, 3u, 8u}) {
    for (auto& times : counts->sieved) times.store(0);
    counts->formatted.store(0);
    ListingOptions options = short_segments();  // chunks of two segments
    const Layout layout = plan_listing(last, threads, options);
    const std::uint64_t pieces_per_segment = layout.segment / layout.piece;
    options.before_format = [counts](unsigned, std::uint64_t piece) {
      std::uint64_t seen = counts->formatted.load();
      while (seen < piece + 1 && !counts->formatted.compare_exchange_weak(seen, piece + 1)) {
      }
    };
    // Whichever thread first sieves segment 10, 40 or 70 stops there, as a thread the scheduler
    // has stopped would, until the list has gone past the next segment of its chunk (two seconds
    // at the most).
    options.before_sieve = [counts, pieces_per_segment](unsigned, std::uint64_t segment) {
      if (counts->sieved[segment].fetch_add(1) != 0 || segment % 30 != 10) return;
      for (int wait = 0; wait < 2000; ++wait) {
        if (counts->formatted.load() > (segment + 2) * pieces_per_segment) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const Listed run = run_listing(last, threads, options);
    expect_whole(run, std::to_string(threads) + " threads");
    for (const std::uint64_t stopped : {10u, 40u, 70u}) {
      EXPECT_EQ(counts->sieved[stopped].load(), 2u) << threads << " threads, segment " << stopped;
      EXPECT_EQ(counts->sieved[stopped + 1].load(), 1u)
          << threads << " threads, segment " << stopped + 1;
    }
  }
}

// A thread stopped for long while it formats the next piece to write: an idle thread formats
// that piece again, and the list is still written once, whole and in order, whichever of the two
// is published first, on 2, 3 and 8 threads. (Without the spare each stop lasts its two seconds.)
TEST(Team, FormatsAgainWhatAStoppedThreadHolds) {
  const std::uint64_t last = stalled_last;
  // How often each piece was formatted, seen by this process and the child alike.
  constexpr std::size_t pieces = 4096;
  struct Counts {
    std::atomic<unsigned> formatted[pieces];
  };
  const Shared<Counts> shared;
  ASSERT_NE(shared.get(), nullptr);
  std::atomic<unsigned>* const formatted = shared.get()->formatted;
  for (const unsigned threads : {2u, 3u, 8u}) {
    for (std::size_t p = 0; p < pieces; ++p) formatted[p].store(0);
    ListingOptions options = short_segments();
    const Layout layout = plan_listing(last, threads, options);
    ASSERT_GT(layout.team_size, 1u);
    const std::uint64_t all_pieces =
        (last / 30 / layout.segment + 1) * layout.segment / layout.piece;
    ASSERT_LE(all_pieces, pieces);
    const std::array<std::uint64_t, 3> stopped = {all_pieces / 10, all_pieces / 2,
                                                  all_pieces * 9 / 10};
    // Whichever thread first formats one of those pieces stops there until another thread has
    // formatted it too (two seconds at the most), as a thread the scheduler has stopped would.
    options.before_format = [formatted, stopped](unsigned, std::uint64_t piece) {
      std::atomic<unsigned>& times = formatted[piece];
      if (times.fetch_add(1) != 0) return;
      if (piece != stopped[0] && piece != stopped[1] && piece != stopped[2]) return;
      for (int wait = 0; wait < 2000 && times.load() == 1; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const Listed run = run_listing(last, threads, options);
    expect_whole(run, std::to_string(threads) + " threads");
    for (const std::uint64_t piece : stopped) {
      EXPECT_EQ(formatted[piece].load(), 2u) << threads << " threads, piece " << piece;
    }
  }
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
    options.before_format = [pieces](unsigned, std::uint64_t piece) {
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
      (c.sieving ? options.before_sieve : options.before_format) = fail;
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

}  // namespace
}  // namespace primes
