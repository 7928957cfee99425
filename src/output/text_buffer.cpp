// Pages are mapped for each buffer on its own (mmap), whole, so that a given page holds nothing
// but this buffer's text, and so that a buffer can always let its pages go: unmapped, pages that
// were given stay with the pipe until its reader has them, and are never reused here. Swapping
// them in place is Linux's MADV_DONTNEED, after which the range reads as fresh zero pages while
// the pipe still holds the old. MADV_POPULATE_WRITE then maps the new pages in one call rather
// than one fault per page, about 0.9x the cost (b80e311); kernels before 5.14 refuse it and fault
// them in as the text is written. Where the swap fails, the buffer maps new pages and unmaps the
// old.
//
// Windows can't give pages to a pipe, so there the pages only keep the promise of memory that
// is not zero-filled: VirtualAlloc commits them, and they become resident as they are written.
#include "output/text_buffer.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace primes {
namespace {

// The system's page, 4 KiB on most, 16 or 64 KiB on some: dropping less than a page would drop
// whatever shares it.
std::size_t page_bytes() {
  static const std::size_t bytes = [] {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const long size = static_cast<long>(info.dwPageSize);
#else
    const long size = sysconf(_SC_PAGESIZE);
#endif
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return bytes;
}

std::size_t whole_pages(std::size_t bytes) {
  return (bytes + page_bytes() - 1) / page_bytes() * page_bytes();
}

// Whole pages of `bytes`, fresh, or std::bad_alloc.
#if defined(_WIN32)
char* take_pages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* const pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!pages) throw std::bad_alloc();
  return static_cast<char*>(pages);
}

void return_pages(char* pages, std::size_t) {
  if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}
#else
char* take_pages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* const pages =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(pages);
}

void return_pages(char* pages, std::size_t bytes) {
  if (pages) munmap(pages, bytes);
}
#endif

}  // namespace

TextBuffer::TextBuffer(std::size_t capacity)
    : data_(take_pages(whole_pages(capacity))), capacity_(whole_pages(capacity)) {}

TextBuffer::~TextBuffer() {
  release();
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      given_(std::exchange(other.given_, false)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    given_ = std::exchange(other.given_, false);
  }
  return *this;
}

void TextBuffer::clear() {
  renew();
  size_ = 0;
}

void TextBuffer::grow(std::size_t needed) {
  const std::size_t capacity = whole_pages(std::max(needed, 2 * capacity_));
  char* const data = take_pages(capacity);
  if (size_ != 0) std::memcpy(data, data_, size_);
  release();
  data_ = data;
  capacity_ = capacity;
}

// Drops the buffer's given pages from its address space, leaving them to their new owner alone.
bool TextBuffer::swap_out() {
#if defined(__linux__)
  return madvise(data_, capacity_, MADV_DONTNEED) == 0;
#else
  return false;
#endif
}

// Swaps the given pages for fresh ones in place; false when they could not be, and are still
// mapped here.
bool TextBuffer::swap_for_fresh() {
  if (!swap_out()) return false;
#if defined(MADV_POPULATE_WRITE)
  madvise(data_, capacity_, MADV_POPULATE_WRITE);
#endif
  return data_[0] == 0;  // the text began with a digit: a page still holding it was kept
}

bool TextBuffer::can_give_pages() {
  try {
    TextBuffer probe(page_bytes());
    *probe.reserve(1) = '7';
    probe.commit(probe.end() + 1);
    probe.give_pages_away();
    const bool fresh = probe.swap_for_fresh();
    probe.given_ = !fresh;
    return fresh;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TextBuffer::renew() {
  if (!given_) return;
  if (!swap_for_fresh()) {
    const std::size_t capacity = capacity_;
    release();
    data_ = take_pages(capacity);
    capacity_ = capacity;
  }
  given_ = false;
}

void TextBuffer::release() {
  return_pages(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  given_ = false;
}

}  // namespace primes
