// A growable block of output text that is never zero-filled: pages are touched only as text is
// written, so a buffer's resident memory follows what it holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace primes {

class TextBuffer {
 public:
  explicit TextBuffer(std::size_t capacity = 0)
      : data_(capacity ? new char[capacity] : nullptr), capacity_(capacity) {}

  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }

  // Room for at least `extra` more bytes at end(); throws std::bad_alloc when memory runs out.
  char* reserve(std::size_t extra) {
    if (capacity_ - size_ < extra) grow(size_ + extra);
    return end();
  }
  char* end() { return data_.get() + size_; }
  void commit(const char* new_end) { size_ = static_cast<std::size_t>(new_end - data_.get()); }

 private:
  void grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, 2 * capacity_);
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

}  // namespace primes
