#include "output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace primes {
namespace {

// A pipe whose writing end is non-blocking and whose reader is slow takes each write in pieces,
// with waits in between: all of it must still arrive, in order.
TEST(Output, WritesEverythingThroughASlowNonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::string sent(3 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('0' + i * 7919 % 10);

  std::string received;
  std::thread reader([&] {
    char piece[4096];
    for (int pass = 0;; ++pass) {
      if (pass % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const ssize_t got = read(ends[0], piece, sizeof piece);
      if (got <= 0) break;
      received.append(piece, static_cast<std::size_t>(got));
    }
  });
  Output out(ends[1]);
  EXPECT_TRUE(out.write(sent.data(), sent.size()));
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

TEST(Output, ReportsAReaderThatWentAway) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  signal(SIGPIPE, SIG_IGN);  // as a caller may have set it; the write must then fail, not hang
  Output out(ends[1]);
  const std::string text(1000, '7');
  EXPECT_FALSE(out.write(text.data(), text.size()));
  signal(SIGPIPE, SIG_DFL);
  close(ends[1]);
}

}  // namespace
}  // namespace primes
