// Standard output as the command uses it: large writes straight to the file descriptor, each one
// finished in full or reported as failed.
#pragma once

#include <cstddef>

namespace primes {

class Output {
 public:
  // Writes to `fd`. When it is a pipe, asks the kernel for a 1 MiB pipe buffer (where it allows
  // that), so that a reader takes the list in large pieces.
  explicit Output(int fd);

  // Writes all `size` bytes, across partial writes, interruptions and a non-blocking descriptor's
  // waits. False when the output can't
  // take them (a full disk, a closed descriptor, a reader that went away while SIGPIPE is ignored).
  bool write(const char* data, std::size_t size);

 private:
  int fd_;
};

}  // namespace primes
