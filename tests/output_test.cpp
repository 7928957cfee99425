#include "output/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "slow_reader.hpp"

#if defined(_WIN32)
#include <io.h>
#endif

namespace primes {
namespace {

// Digits in no short cycle, different for each `seed`.
std::string digits(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('0' + (i * 7919 + seed) % 10);
  return text;
}

// A pipe whose writing end is non-blocking and whose reader is slow takes each write in pieces,
// with waits in between: all of it must still arrive, in order, whether copied or given as pages.
// (Windows' pipes here block, and take a write in the pieces their small buffer holds.)
TEST(Output, WritesEverythingThroughASlowNonBlockingPipe) {
  for (const int way : {0, 1, 2}) {  // bytes, a buffer's text copied, a buffer's pages given
    testing::Pipe pipe;
    ASSERT_TRUE(pipe.open());
    const int end = pipe.writing_end();
#if defined(O_NONBLOCK)
    ASSERT_EQ(fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK), 0);
#endif
    const std::string sent = digits(3 << 20, 0);
    testing::SlowReader reader(pipe);
    Output out(end);
    TextBuffer text(sent.size());
    text.commit(std::copy(sent.begin(), sent.end(), text.reserve(sent.size())));
    EXPECT_TRUE(way == 0 ? out.write(sent.data(), sent.size())
                         : out.write(text, way == 2 ? Output::Pages::give : Output::Pages::copy));
    const std::string received = reader.received();
    EXPECT_TRUE(received == sent) << "way " << way << ": received " << received.size() << " of "
                                  << sent.size();
  }
}

// Pages given to a pipe hold their text until the reader takes it, however the buffer is used
// meanwhile: cleared and written again, or freed and its memory handed out anew.
TEST(Output, GivenPagesKeepTheirTextWhileThePipeHoldsThem) {
  testing::Pipe pipe;
  ASSERT_TRUE(pipe.open());
  Output out(pipe.writing_end());  // asks for a 1 MiB pipe, so that the texts fit before reading
  const std::size_t size = 200 << 10;
#ifdef F_GETPIPE_SZ
  if (fcntl(pipe.writing_end(), F_GETPIPE_SZ) < static_cast<int>(3 * size))
    GTEST_SKIP() << "a small pipe";
#else
  GTEST_SKIP() << "no way to tell the pipe's size";
#endif
  const std::string first = digits(size, 1), second = digits(size, 2), third = digits(size, 3);
  {
    TextBuffer text(size);
    text.commit(std::copy(first.begin(), first.end(), text.reserve(size)));
    ASSERT_TRUE(out.write(text, Output::Pages::give));
    text.clear();
    text.commit(std::copy(second.begin(), second.end(), text.reserve(size)));
    ASSERT_TRUE(out.write(text, Output::Pages::give));
  }
  TextBuffer reused(size);  // most likely the memory just freed
  std::memset(reused.reserve(size), 'x', size);
  reused.commit(reused.end() + size);
  testing::SlowReader reader(pipe);
  TextBuffer last(size);
  last.commit(std::copy(third.begin(), third.end(), last.reserve(size)));
  EXPECT_TRUE(out.write(last, Output::Pages::copy));
  const std::string received = reader.received();
  EXPECT_TRUE(received == first + second + third) << "received " << received.size() << " bytes";
}

// Every byte value arrives as it was written, whatever mode the descriptor was in: on Windows a
// descriptor may start in text mode, where the C runtime writes "\n" as "\r\n".
TEST(Output, WritesEveryByteAsItIs) {
  testing::Pipe pipe;
  ASSERT_TRUE(pipe.open());
#if defined(_WIN32)
  _setmode(pipe.writing_end(), _O_TEXT);
#endif
  std::string sent;
  for (int byte = 0; byte < 256; ++byte) sent += static_cast<char>(byte);
  sent += "\n\r\n\x1a";
  testing::SlowReader reader(pipe);
  Output out(pipe.writing_end());
  EXPECT_TRUE(out.write(sent.data(), sent.size()));
  EXPECT_TRUE(reader.received() == sent);
}

TEST(Output, ReportsAReaderThatWentAway) {
  testing::Pipe pipe;
  ASSERT_TRUE(pipe.open());
  pipe.close_reading_end();
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_IGN);  // as a caller may have set it; the write must then fail, not hang
#endif
  Output out(pipe.writing_end());
  const std::string sent(1000, '7');
  TextBuffer text(sent.size());
  text.commit(std::copy(sent.begin(), sent.end(), text.reserve(sent.size())));
  EXPECT_FALSE(out.write(sent.data(), sent.size()));
  EXPECT_FALSE(out.write(text, Output::Pages::give));
  EXPECT_FALSE(out.write(text, Output::Pages::copy));
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_DFL);
#endif
}

}  // namespace
}  // namespace primes
