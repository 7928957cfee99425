// Preloaded into a program (LD_PRELOAD), makes memory run out from some moment on: the first
// PRIMES_FAIL_AFTER allocations succeed and every one after them fails, in whichever thread,
// as when a machine's memory is exhausted halfway through a run.
#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <climits>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<long> left{-1};  // allocations still allowed; -1 until the variable is read

bool allowed() {
  if (left.load(std::memory_order_relaxed) == -1) {
    const char* after = getenv("PRIMES_FAIL_AFTER");
    long expected = -1;
    left.compare_exchange_strong(expected, after ? atol(after) : LONG_MAX);
  }
  if (left.fetch_sub(1, std::memory_order_relaxed) > 0) return true;
  errno = ENOMEM;
  return false;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  return allowed() ? __libc_malloc(size) : nullptr;
}
void* calloc(std::size_t count, std::size_t size) {
  return allowed() ? __libc_calloc(count, size) : nullptr;
}
void* realloc(void* block, std::size_t size) {
  return allowed() ? __libc_realloc(block, size) : nullptr;
}
void* memalign(std::size_t alignment, std::size_t size) {
  return allowed() ? __libc_memalign(alignment, size) : nullptr;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return allowed() ? __libc_memalign(alignment, size) : nullptr;
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (!allowed()) return ENOMEM;
  *block = __libc_memalign(alignment, size);
  return *block ? 0 : ENOMEM;
}

}  // extern "C"
