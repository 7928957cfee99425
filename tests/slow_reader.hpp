// A reader that lags behind its writer, so that a pipe stays full and the writer waits on it.
#pragma once

#include <unistd.h>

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

}  // namespace primes::testing
