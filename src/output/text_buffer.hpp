// A growable block of output text that the program never zero-fills: pages are touched only as
// text is written (or all at once where fresh ones replace given ones), so a buffer's resident
// memory follows what it holds.
//
// The text lives in whole pages of its own, so that a pipe can be given the pages themselves
// rather than a copy (output.hpp). Pages given away are never written again: the buffer swaps
// them for fresh ones before it takes more text, and the pipe keeps the old ones until its reader
// has them. Fresh pages cost the kernel's zeroing and mapping, and the pipe's hold on them: about
// 0.7 s of processor time a GB of text on a Zen 5 (6efa450), which is why pages are given only
// where that buys more than it costs (output.cpp, layout.cpp).
#pragma once

#include <cstddef>

namespace primes {

class TextBuffer {
 public:
  explicit TextBuffer(std::size_t capacity = 0);
  ~TextBuffer();
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Empties the buffer; if its pages were given away, it takes fresh ones, which may throw
  // std::bad_alloc.
  void clear();

  // Room for at least `extra` more bytes at end(); throws std::bad_alloc when memory runs out.
  char* reserve(std::size_t extra) {
    if (capacity_ - size_ < extra) grow(size_ + extra);
    return end();
  }
  char* end() { return data_ + size_; }
  void commit(const char* new_end) { size_ = static_cast<std::size_t>(new_end - data_); }

  // The pages holding the text now belong to someone else, who reads them later: they must not
  // be written again. Starts the pages' hand-over; data() may still be read.
  void give_pages_away() { given_ = given_ || size_ != 0; }

  // Whether buffers here can swap given pages for fresh ones, as Linux does. An emulator may
  // take the advice to drop pages as a hint and keep them, and then given text would be
  // overwritten: pages are not given there.
  static bool can_give_pages();

 private:
  void grow(std::size_t needed);
  bool swap_out();
  bool swap_for_fresh();
  void renew();  // fresh pages in place of given ones
  void release();

  char* data_ = nullptr;
  std::size_t capacity_ = 0;  // whole pages
  std::size_t size_ = 0;
  bool given_ = false;
};

}  // namespace primes
