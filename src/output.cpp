// Writes go to the descriptor with write(2), bypassing stdio: a buffered stream would copy all
// 1.1 GB of text up to 2^31 once more, and could only report a lost write at exit.
#include "output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace primes {

Output::Output(int fd) : fd_(fd) {
#ifdef F_SETPIPE_SZ
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
}

bool Output::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor (a shell or reader may hand one over): wait until it takes
        // more, as a blocking one would.
        pollfd ready{fd_, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace primes
