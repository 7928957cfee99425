// A pipe with a reader that lags behind its writer, so that the pipe stays full and the writer
// waits on it. Both are owned by objects that close and join whatever is still open when they go
// out of scope, so that a test ending early at an ASSERT or GTEST_SKIP leaves no pipe ends open and
// no reader blocked behind it.
#pragma once

#include <unistd.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <string>
#include <thread>

namespace primes::testing {

// Reads all that comes through `fd` until its writing end closes, 4 KiB at a time, pausing for
// `pause` after every `reads` reads.
inline std::string read_slowly(int fd, int reads = 64,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
  std::string received;
  char piece[4096];
  for (int pass = 0;; ++pass) {
    if (pass % reads == 0) std::this_thread::sleep_for(pause);
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got <= 0) break;
    received.append(piece, static_cast<std::size_t>(got));
  }
  return received;
}

// Makes a pipe as a shell would: POSIX's, or on Windows an anonymous pipe of a small buffer, in
// binary mode. False when it can't.
inline bool make_pipe(int ends[2]) {
#if defined(_WIN32)
  return _pipe(ends, 4096, _O_BINARY) == 0;
#else
  return pipe(ends) == 0;
#endif
}

// Both ends of a pipe, each closed at the latest when the pipe goes out of scope. `open()` tells
// whether the pipe could be made.
class Pipe {
 public:
  Pipe() {
    if (!make_pipe(ends_)) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    close_writing_end();
    close_reading_end();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool open() const { return ends_[0] >= 0 && ends_[1] >= 0; }
  int reading_end() const { return ends_[0]; }
  int writing_end() const { return ends_[1]; }
  void close_reading_end() { close_end(0); }
  void close_writing_end() { close_end(1); }

 private:
  void close_end(int which) {
    if (ends_[which] >= 0) close(ends_[which]);
    ends_[which] = -1;
  }
  int ends_[2];
};

// A thread reading a pipe slowly (read_slowly) from construction on. `received()` closes the
// pipe's writing end, waits for the reader to take the rest and returns all it read; going out
// of scope first does the same and drops the text. Declared after its pipe, it is done with the
// pipe before the pipe closes.
class SlowReader {
 public:
  explicit SlowReader(Pipe& pipe, int reads = 64,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(2))
      : pipe_(pipe),
        thread_([this, reads, pause] { text_ = read_slowly(pipe_.reading_end(), reads, pause); }) {}
  ~SlowReader() { finish(); }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  std::string received() {
    finish();
    return text_;
  }

 private:
  void finish() {
    pipe_.close_writing_end();
    if (thread_.joinable()) thread_.join();
  }
  Pipe& pipe_;
  std::string text_;
  std::thread thread_;  // last, so that it starts once the members it uses are there
};

}  // namespace primes::testing
