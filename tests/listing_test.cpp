#include "listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "exit_status.hpp"
#include "reference.hpp"
#include "slow_reader.hpp"

namespace primes {
namespace {

// Runs a listing into a temporary file and returns what it wrote.
std::string listed(std::uint64_t last, unsigned threads, int* status = nullptr,
                   const ListingOptions& options = {}) {
  FILE* file = std::tmpfile();
  Output out(fileno(file));
  const int result = list_primes(last, out, threads, options);
  if (status) *status = result;
  std::string text(static_cast<std::size_t>(lseek(fileno(file), 0, SEEK_END)), '\0');
  pread(fileno(file), text.data(), text.size(), 0);
  std::fclose(file);
  return text;
}

// Bounds just below, at and above segment edges, on one thread and on teams of several sizes, so
// that segments are handed out, sieved, formatted in pieces and written back in order.
TEST(ListPrimes, MatchesTheReferenceAcrossSegmentsAndThreads) {
  for (const std::uint64_t last : {2, 3, 4, 1000}) {
    const std::string expected = testing::as_text(testing::reference_primes(last));
    for (const unsigned threads : {1u, 3u}) ASSERT_EQ(listed(last, threads), expected) << last;
  }
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    const std::uint64_t segment = 30 * plan_listing(1e9, threads).segment;  // its integers
    const std::uint64_t bounds[] = {segment - 1, segment,          segment + 1,
                                    2 * segment, 3 * segment + 29, (2 * threads + 1) * segment + 1};
    for (const std::uint64_t last : bounds) {
      int status = -1;
      ASSERT_EQ(listed(last, threads, &status), testing::as_text(testing::reference_primes(last)))
          << "last " << last << ", " << threads << " threads";
      EXPECT_EQ(status, exit_status::listed);
    }
  }
}

// Short segments, so that most sieving primes are medium or large (kept in buckets), with little
// text room, so that each segment is formatted in several pieces: bounds on and around the edges
// of segments and of rounds of a segment for each thread.
TEST(ListPrimes, MatchesTheReferenceWithShortSegments) {
  const ListingOptions options{.segment_bytes = 64, .text_bytes = 16 << 10};
  const std::uint64_t segment = 30 * 64;
  const auto reference = testing::reference_primes(3 * 1000 * 1000);
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    const std::uint64_t round = segment * threads;
    const std::uint64_t bounds[] = {segment * 7 - 1, segment * 3, round * 10 + 1, 3'000'000,
                                    round * 80 + segment + 29};
    for (const std::uint64_t last : bounds) {
      std::vector<std::uint64_t> expected;
      for (const std::uint64_t p : reference) {
        if (p <= last) expected.push_back(p);
      }
      int status = -1;
      ASSERT_EQ(listed(last, threads, &status, options), testing::as_text(expected))
          << "last " << last << ", " << threads << " threads";
      EXPECT_EQ(status, exit_status::listed);
    }
  }
}

// Into a pipe whose reader lags, a team large enough to give its text's pages to the pipe reuses
// each slot many times while the pipe still holds what it gave from it: the list must come out as
// the reference has it, however often slots come round.
TEST(ListPrimes, MatchesTheReferenceThroughASlowPipe) {
  const ListingOptions options{
      .segment_bytes = 1024, .text_bytes = 64 << 10, .pages = Output::Pages::give};
  const std::uint64_t last = 30'000'000;
  const std::string expected = testing::as_text(testing::reference_primes(last));
  for (const unsigned threads : {6u, 8u}) {
    ASSERT_EQ(plan_listing(last, threads, options).pages, Output::Pages::give) << threads;
    testing::Pipe pipe;
    ASSERT_TRUE(pipe.open());
    testing::SlowReader reader(pipe, 256, std::chrono::milliseconds(1));
    int status = -1;
    {
      Output out(pipe.writing_end());
      status = list_primes(last, out, threads, options);
    }
    const std::string received = reader.received();
    EXPECT_EQ(status, exit_status::listed);
    ASSERT_TRUE(received == expected)
        << threads << " threads: " << received.size() << " of " << expected.size() << " bytes";
  }
}

// The peak resident memory, in KiB, that a listing adds in a child process of its own, or -1 when
// the child could not run it; the listing goes to `fd`.
long added_memory_kib(std::uint64_t last, unsigned threads, const ListingOptions& options, int fd) {
  const pid_t child = fork();
  if (child == 0) {
    long before = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      long pages = 0;
      if (std::fscanf(statm, "%*s %ld", &pages) == 1)
        before = pages * (sysconf(_SC_PAGESIZE) / 1024);
      std::fclose(statm);
    }
    Output out(fd);
    if (list_primes(last, out, threads, options) != exit_status::listed) _exit(255);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The growth in MiB, rounded up, as the exit status.
    _exit(static_cast<int>(std::min<long>(254, (usage.ru_maxrss - before + 1023) / 1024)));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status) * 1024L;
}

// However many threads it is asked for, a listing stays within the command's memory budget
// (24 MiB for the whole process, of which the program itself takes a few) and lists the same.
// Segments of 16 KiB make enough of them for 256 threads to take one each.
TEST(ListPrimes, StaysWithinItsMemoryOnManyThreads) {
  const std::uint64_t last = 200'000'000;
  const ListingOptions options{.segment_bytes = 16 << 10};
  ASSERT_GE((last / 30) / (16 << 10), 256u);
  FILE* one = std::tmpfile();
  const long kib = added_memory_kib(last, 1, options, fileno(one));
  EXPECT_GE(kib, 0);
  EXPECT_LE(kib, 20 * 1024);
  for (const unsigned threads : {64u, 256u}) {
    FILE* many = std::tmpfile();
    const long kib = added_memory_kib(last, threads, options, fileno(many));
    EXPECT_GE(kib, 0) << threads << " threads";
    EXPECT_LE(kib, 20 * 1024) << threads << " threads";
    const off_t size = lseek(fileno(one), 0, SEEK_END);
    ASSERT_EQ(lseek(fileno(many), 0, SEEK_END), size) << threads << " threads";
    std::string a(1 << 20, '\0');
    std::string b(1 << 20, '\0');
    for (off_t at = 0; at < size; at += static_cast<off_t>(a.size())) {
      const ssize_t got = pread(fileno(one), a.data(), a.size(), at);
      ASSERT_EQ(pread(fileno(many), b.data(), b.size(), at), got);
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + got, b.begin()))
          << threads << " threads, bytes from " << at;
    }
    std::fclose(many);
  }
  std::fclose(one);
}

TEST(ListPrimes, WritesNothingBelowTwo) {
  for (const std::uint64_t last : {0, 1}) {
    int status = -1;
    EXPECT_EQ(listed(last, 4, &status), "");
    EXPECT_EQ(status, exit_status::listed);
  }
}

TEST(ListPrimes, ReportsOutputThatCannotBeWritten) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const unsigned threads : {1u, 4u}) {
    Output out(full);
    EXPECT_EQ(list_primes(10 * 30 * plan_listing(1e9, threads).segment, out, threads),
              exit_status::write_failed);
  }
  close(full);
}

}  // namespace
}  // namespace primes
