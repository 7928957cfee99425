// Standard output as the command uses it: large writes straight to the file descriptor, each one
// finished in full or reported as failed.
#pragma once

#include <cstddef>

#include "output/pipe_way.hpp"
#include "output/text_buffer.hpp"

namespace primes {

class Output {
 public:
  // Writes to `fd`. When it is a pipe, asks the kernel for a 1 MiB pipe buffer (where it allows
  // that), so that a reader takes the list in large pieces.
  explicit Output(int fd);

  // Writes all `size` bytes, across partial writes, interruptions and a non-blocking descriptor's
  // waits. False when the output can't take them (a full disk, a closed descriptor, a reader that
  // went away while SIGPIPE is ignored).
  bool write(const char* data, std::size_t size);

  // How write(TextBuffer&) may put text into a pipe.
  enum class Pages {
    copy,    // copied, as write() does
    give,    // given to the pipe where the system allows it (Linux's vmsplice): the buffer swaps
             // them for fresh ones before it is next written (text_buffer.hpp)
    either,  // whichever has lately been faster (pipe_way.hpp)
  };

  // Writes all of `text`, as write() does, into a pipe as `pages` says.
  bool write(TextBuffer& text, Pages pages);

 private:
  bool can_give();
  bool give(TextBuffer& text, std::size_t& done);

  int fd_;
  bool pipe_ = false;
  enum class Giving { untried, yes, no } giving_ = Giving::untried;  // pages to the pipe
  PipeWay way_;
};

}  // namespace primes
