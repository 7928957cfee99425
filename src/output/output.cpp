// Writes go to the descriptor with write(2), bypassing stdio: a buffered stream would copy all
// 1.1 GB of text up to 2^31 once more, and could only report a lost write at exit.
//
// Why pages may be given to a pipe: a write into a pipe copies the text while it holds the
// pipe's lock, and the reader's copy out waits for that lock, so the two copies take turns.
// Given pages (vmsplice) leave the reader only its own copy: the list up to 2^31 went into cat in
// 0.53x the time of copying it, on 15 threads of a Zen 5 (b80e311). What it costs is fresh pages
// in place of each given one (text_buffer.hpp), which a slow reader does not repay: through
// `tr | tail`, on cores shared with the readers, giving every time took 1.06x to 1.16x as long.
// Hence either way, timed as the list goes (pipe_way.hpp).
//
// On Windows standard output starts in text mode, where the C runtime writes in 2 KB pieces
// (to turn newlines into CR LF, which the list never holds): `primes 1e9` took 0.12x the time in
// binary mode under Wine (b04a910). So the descriptor is put in binary mode and written with
// WriteFile, as large as it takes. A reader that went away shows there as a failed write (Windows
// has no SIGPIPE), which ends the run with status 1.
#include "output/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <algorithm>
#else
#include <poll.h>
#endif
#if defined(__linux__)
#include <sys/uio.h>
#endif

namespace primes {

Output::Output(int fd) : fd_(fd) {
#if defined(_WIN32)
  _setmode(fd, _O_BINARY);
#endif
  struct stat info;
  pipe_ = fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
#ifdef F_SETPIPE_SZ
  if (pipe_) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
}

// Whether pages can be given to the output: found out when first asked, so that a run that
// never gives pages does not try.
bool Output::can_give() {
  if (giving_ == Giving::untried) {
#if defined(__linux__)
    giving_ = pipe_ && TextBuffer::can_give_pages() ? Giving::yes : Giving::no;
#else
    giving_ = Giving::no;
#endif
  }
  return giving_ == Giving::yes;
}

#if defined(_WIN32)
bool Output::write(const char* data, std::size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A console takes at most some tens of KiB a call on older Windows; files and pipes take any
  // size a DWORD holds.
  const std::size_t most = GetFileType(handle) == FILE_TYPE_CHAR ? 16 << 10 : 1 << 30;
  while (size > 0) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, most));
    if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}
#else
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
#endif

bool Output::write(TextBuffer& text, Pages pages) {
  std::size_t done = 0;
  if (pages != Pages::copy && can_give()) {
    const bool giving = pages == Pages::give || way_.way() == PipeWay::Way::give;
    if (giving && !give(text, done)) return false;
    const bool written = write(text.data() + done, text.size() - done);
    if (pages == Pages::either) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      way_.wrote(text.size(), std::chrono::duration<double>(now).count());
    }
    return written;
  }
  return write(text.data(), text.size());
}

// Gives the pipe the pages of `text` from `done` on, counting in `done` what it took. False when
// the output fails; true with some left when the pipe refuses pages, for write() to copy.
bool Output::give(TextBuffer& text, std::size_t& done) {
#if defined(__linux__)
  text.give_pages_away();
  while (done < text.size()) {
    iovec span{const_cast<char*>(text.data() + done), text.size() - done};
    const ssize_t given = vmsplice(fd_, &span, 1, 0);
    if (given < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd ready{fd_, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        return false;
      }
      giving_ = Giving::no;  // refused: write() copies the rest, or says why it can't
      return true;
    }
    if (given == 0) return false;
    done += static_cast<std::size_t>(given);
  }
#else
  (void)text;
  (void)done;
#endif
  return true;
}

}  // namespace primes
