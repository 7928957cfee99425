// A segmented sieve of Eratosthenes over the mod-30 wheel. Each segment starts from the presieve
// patterns (7 to 97); then the sieving primes from 101 up to the square root of the segment's top
// cross off their multiples, each by the way that suits how often it hits a segment: small primes
// (up to the segment's length) a whole cycle of eight multiples at a time, medium ones (up to
// eight times it) one multiple at a time, large ones from buckets that hold just the primes with
// a multiple in the segment. Measured by bench/sieving_primes_bench.cpp with 256 KiB segments, a
// multiple costs 0.8, 3.2, and 9 to 15 ns, and a visit to a segment 74, 8, and under 1 ns per
// prime for the three kinds; each kind timed on the others' primes does worse.
//
// A segment of 256 KiB (7864320 integers) sits in half a core's 512 KiB L2 cache; on one core,
// listing 2^31 takes 0.49 s with it or 128 KiB against 0.56 s with 32 KiB, and 10^10 2.42 s
// against 2.57 s with 128 KiB and 3.05 s with 32 KiB; 512 KiB is slower again (2.54 s). On 15
// threads at 10^11 it lists in 2.1 s against 2.45 s with 128 KiB segments (listing.cpp).
//
// Each prime keeps its next multiple relative to the next segment, so consecutive segments carry
// it forward; a thread that jumps over other threads' chunks crosses the same gap every time,
// and with the gap's remainder modulo p worked out once per prime, the jump costs a subtraction
// and a comparison per prime rather than a division (wheel.hpp).
#include "sieve.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "presieve.hpp"
#include "wheel.hpp"

namespace primes {
namespace {

std::uint64_t isqrt(std::uint64_t n) {
  std::uint64_t r = static_cast<std::uint64_t>(__builtin_sqrtl(static_cast<long double>(n)));
  while (r > 0 && r > n / r) --r;
  while ((r + 1) <= n / (r + 1)) ++r;
  return r;
}

// The wheel bytes of the integers up to 30 * 4 - 1, past the largest presieved prime, by trial
// division.
constexpr std::array<std::uint8_t, 4> first_bytes = [] {
  static_assert(largest_presieved_prime < 30 * 4);
  std::array<std::uint8_t, 4> bytes{};
  for (std::uint32_t b = 0; b < bytes.size(); ++b) {
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t n = 30 * b + wheel::residues[k];
      bool prime = n > 1;
      for (std::uint32_t d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
      if (prime) bytes[b] |= 1u << k;
    }
  }
  return bytes;
}();

// An upper bound on the number of primes up to x (Rosser and Schoenfeld: 1.26 x / ln x), for
// room up front. Up to 2^32 (at most 6542 sieving primes) a run that got its memory at the start
// then does not ask for more.
std::size_t primes_up_to(std::uint64_t x) {
  x = std::min<std::uint64_t>(x, 1 << 16);
  return x < 17 ? 6 : static_cast<std::size_t>(1.26 * static_cast<double>(x) / std::log(x));
}

}  // namespace

Sieve::Sieve(std::uint64_t last, std::size_t segment_bytes, std::uint64_t usual_gap)
    : last_(last),
      segment_bytes_(segment_bytes),
      usual_gap_(usual_gap),
      source_(isqrt(last)),
      pending_(source_.next()),
      large_(static_cast<unsigned>(std::countr_zero(segment_bytes))) {
  while (pending_ != 0 && pending_ <= largest_presieved_prime) pending_ = source_.next();
  const std::uint64_t root = isqrt(last);
  small_.reserve(primes_up_to(std::min<std::uint64_t>(root, segment_bytes)));
  medium_.reserve(primes_up_to(std::min<std::uint64_t>(root, 8 * segment_bytes)) -
                  primes_up_to(std::min<std::uint64_t>(root, segment_bytes)) + 1);
}

std::span<const std::uint8_t> Sieve::sieve(std::uint64_t first_byte) {
  if (bits_.empty()) bits_.resize(segment_bytes_ + 8);
  return sieve(first_byte, bits_.data());
}

std::span<const std::uint8_t> Sieve::sieve(std::uint64_t first_byte, std::uint8_t* bits) {
  const std::uint64_t last_byte = last_ / 30;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(segment_bytes_, last_byte + 1 - first_byte));
  presieve(first_byte, length, bits);

  if (first_byte != next_byte_) {
    const std::uint64_t gap = first_byte - next_byte_;
    small_.jump(gap, gap == usual_gap_);
    medium_.jump(gap, gap == usual_gap_);
    large_.jump(gap, gap == usual_gap_);
  }
  next_byte_ = first_byte + segment_bytes_;

  // Start the primes whose squares fall below this segment's top, each with its kind.
  const std::uint64_t end_byte = first_byte + length;
  const std::uint64_t top = end_byte > std::numeric_limits<std::uint64_t>::max() / 30
                                ? std::numeric_limits<std::uint64_t>::max()
                                : 30 * end_byte;
  while (pending_ != 0 && pending_ * pending_ < top) {
    const std::uint64_t p = pending_;
    const std::uint64_t skip = usual_gap_ % p;
    if (p <= segment_bytes_) {
      small_.add(p, first_byte, skip);
    } else if (p <= 8 * segment_bytes_) {
      medium_.add(p, first_byte, skip);
    } else {
      large_.add(p, first_byte, skip);
    }
    pending_ = source_.next();
  }

  small_.cross_off(bits, length);
  medium_.cross_off(bits, length);
  large_.cross_off(bits);

  if (first_byte == 0) {
    // The presieved primes crossed themselves off, and 1 is no prime: the first bytes are set
    // from a table instead.
    std::memcpy(bits, first_bytes.data(), std::min(length, first_bytes.size()));
  }
  if (end_byte == last_byte + 1) {
    const std::uint64_t top_residue = last_ - 30 * last_byte;
    std::uint8_t keep = 0;
    for (int k = 0; k < 8; ++k) {
      if (wheel::residues[k] <= top_residue) keep |= 1u << k;
    }
    bits[length - 1] &= keep;
  }
  const std::size_t padded = (length + 7) / 8 * 8;
  std::memset(bits + length, 0, padded - length);
  return {bits, padded};
}

}  // namespace primes
