// A plain odd-only segmented sieve, one byte per odd integer in windows of 32 KiB (65536 integers).
// Its output is small (6542 primes up to 2^16, 203 million only if a listing ran all the way to
// 2^64), so simplicity wins over speed here. The first window sieves itself; its primes, all those
// below 65536, are enough to sieve every later window up to 2^32.
#include "sieve/sieving_primes.hpp"

#include <algorithm>

namespace primes {
namespace {

constexpr std::size_t window_bytes = 32 * 1024;

}  // namespace

SievingPrimes::SievingPrimes(std::uint64_t limit)
    : limit_(std::min<std::uint64_t>(limit, 1ull << 32)) {
  // The first window: odd integers 1, 3, 5, ... up to the limit or a full window, sieved by the
  // primes it finds itself.
  const std::size_t bytes = std::min<std::uint64_t>(window_bytes, limit_ / 2 + 1);
  window_.assign(bytes, 1);
  window_[0] = 0;  // 1 is not a prime
  for (std::size_t i = 1; i < bytes; ++i) {
    if (!window_[i]) continue;
    const std::uint64_t p = 2 * i + 1;
    if (p * p >= 2 * bytes + 1) break;
    for (std::size_t j = (p * p - 1) / 2; j < bytes; j += p) window_[j] = 0;
  }
  for (std::size_t i = 1; i < bytes; ++i) {
    if (window_[i]) small_.push_back(static_cast<std::uint32_t>(2 * i + 1));
  }
}

void SievingPrimes::sieve_window() {
  low_ += 2 * window_.size();
  const std::uint64_t high = std::min<std::uint64_t>(low_ + 2 * window_bytes, limit_ + 1);
  const std::size_t bytes = (high - low_ + 1) / 2;
  window_.assign(bytes, 1);
  for (const std::uint64_t p : small_) {
    if (p * p >= high) break;
    // The first odd multiple of p in the window.
    std::uint64_t m = (low_ + p - 1) / p * p;
    if (m % 2 == 0) m += p;
    for (std::size_t j = (m - low_) / 2; j < bytes; j += p) window_[j] = 0;
  }
  next_ = 0;
}

std::size_t SievingPrimes::footprint_bytes() {
  // The primes below 2^16 and a window, each vector perhaps grown to twice its need.
  return 2 * (6542 * sizeof(std::uint32_t) + window_bytes);
}

std::uint32_t SievingPrimes::next() {
  for (;;) {
    while (next_ < window_.size()) {
      const std::size_t i = next_++;
      if (!window_[i]) continue;
      const std::uint64_t prime = low_ + 2 * i;
      return prime <= limit_ ? static_cast<std::uint32_t>(prime) : 0;
    }
    if (low_ + 2 * window_.size() > limit_) return 0;
    sieve_window();
  }
}

}  // namespace primes
