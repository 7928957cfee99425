#include "listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "exit_status.hpp"
#include "reference.hpp"

namespace primes {
namespace {

// Runs a listing into a temporary file and returns what it wrote.
std::string listed(std::uint64_t last, unsigned threads, int* status = nullptr) {
  FILE* file = std::tmpfile();
  Output out(fileno(file));
  const int result = list_primes(last, out, threads);
  if (status) *status = result;
  std::string text(static_cast<std::size_t>(lseek(fileno(file), 0, SEEK_END)), '\0');
  pread(fileno(file), text.data(), text.size(), 0);
  std::fclose(file);
  return text;
}

// Bounds just below, at and above chunk edges, on one thread and on teams of several sizes (whose
// chunks differ in length), so that chunks are handed out, skipped and written back in order.
TEST(ListPrimes, MatchesTheReferenceAcrossChunksAndThreads) {
  for (const std::uint64_t last : {2, 3, 4, 1000}) {
    const std::string expected = testing::as_text(testing::reference_primes(last));
    for (const unsigned threads : {1u, 3u}) ASSERT_EQ(listed(last, threads), expected) << last;
  }
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    const std::uint64_t chunk = 30 * plan_listing(1e9, threads).chunk;  // the integers of one chunk
    const std::uint64_t bounds[] = {chunk - 1, chunk,          chunk + 1,
                                    2 * chunk, 3 * chunk + 29, (2 * threads + 1) * chunk + 1};
    for (const std::uint64_t last : bounds) {
      int status = -1;
      ASSERT_EQ(listed(last, threads, &status), testing::as_text(testing::reference_primes(last)))
          << "last " << last << ", " << threads << " threads";
      EXPECT_EQ(status, exit_status::listed);
    }
  }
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
    EXPECT_EQ(list_primes(10 * 30 * plan_listing(1e9, threads).chunk, out, threads),
              exit_status::write_failed);
  }
  close(full);
}

}  // namespace
}  // namespace primes
