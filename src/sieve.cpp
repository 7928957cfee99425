// A segmented sieve of Eratosthenes over the mod-30 wheel. Each segment starts from the presieve
// patterns (7 to 97), then every sieving prime p from 101 up to the square root of the segment's
// top crosses off its multiples p*q for q prime to 30. Those come in cycles of eight, one cycle
// every p bytes, at offsets fixed for the prime, so a whole cycle is eight ANDs with no branch;
// only the first and last cycles in a segment need bounds checks. A prime keeps where its next
// cycle starts, so a thread can jump from its segment to its next one by skipping whole cycles.
// Up to 2^31 on one core with 32 KiB segments, the presieve takes 28 ms, the primes below 4096
// (331 million crossings) 155 ms, and those above (118 million) 200 ms: for them the fixed cost
// of visiting every segment dominates, which is why listings use longer segments where memory
// allows (listing.cpp).
#include "sieve.hpp"

#include <algorithm>
#include <array>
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

}  // namespace

Sieve::Sieve(std::uint64_t last)
    : last_(last), source_(isqrt(last)), pending_(source_.next()), bits_(max_segment_bytes + 8) {
  while (pending_ != 0 && pending_ <= largest_presieved_prime) pending_ = source_.next();
  // Room up front for the sieving primes of any bound up to 2^32 (6542 of them), so that a run
  // that got its memory at the start does not ask for more.
  primes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(isqrt(last) / 2 + 1, 8192)));
}

namespace {

// Crosses off the multiples of p = 30a + residues[I] in the segment, starting from the cycle that
// begins `cycle` bytes into it, and returns where the first cycle not finished here begins. With
// the residue class fixed at compile time, the eight masks are immediate operands, which leaves
// enough registers for the eight offsets.
template <std::uint32_t I>
std::int64_t cross_class(std::int64_t a, std::int64_t cycle, std::uint8_t* bits,
                         std::int64_t length) {
  constexpr auto& r = wheel::residues;
  constexpr auto& carry = wheel::carry[I];
  constexpr auto& mask = wheel::mask[I];
  const std::int64_t p = 30 * a + r[I];
  const std::int64_t offset[8] = {a * r[0] + carry[0], a * r[1] + carry[1], a * r[2] + carry[2],
                                  a * r[3] + carry[3], a * r[4] + carry[4], a * r[5] + carry[5],
                                  a * r[6] + carry[6], a * r[7] + carry[7]};
  if (cycle < 0) {  // a cycle that began in an earlier segment
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t at = cycle + offset[k];
      if (at >= 0 && at < length) bits[at] &= mask[k];
    }
    if (cycle + offset[7] >= length) return cycle;
    cycle += p;
  }
  for (const std::int64_t end = length - offset[7]; cycle < end; cycle += p) {
    std::uint8_t* const at = bits + cycle;
    at[offset[0]] &= mask[0];
    at[offset[1]] &= mask[1];
    at[offset[2]] &= mask[2];
    at[offset[3]] &= mask[3];
    at[offset[4]] &= mask[4];
    at[offset[5]] &= mask[5];
    at[offset[6]] &= mask[6];
    at[offset[7]] &= mask[7];
  }
  for (std::size_t k = 0; k < 8 && cycle + offset[k] < length; ++k)
    bits[cycle + offset[k]] &= mask[k];
  return cycle;
}

// cross_class for each of the eight residue classes, indexed by the class's wheel bit.
template <std::uint32_t... I>
constexpr auto cross_class_table(std::integer_sequence<std::uint32_t, I...>) {
  return std::array{&cross_class<I>...};
}
constexpr auto cross_classes = cross_class_table(std::make_integer_sequence<std::uint32_t, 8>{});

}  // namespace

void Sieve::cross_off(SievingPrime& prime, std::uint8_t* bits, std::int64_t length,
                      std::uint64_t first_byte) {
  const std::int64_t a = prime.quotient;
  std::int64_t cycle = static_cast<std::int64_t>(prime.cycle - first_byte);
  if (cycle + a >= length) return;  // the cycle's first multiple is beyond this segment
  const std::int64_t p = 30 * a + wheel::residues[prime.bit];
  if (cycle <= -p) cycle += (-cycle) / p * p;  // skip the cycles of other threads' segments
  cycle = cross_classes[prime.bit](a, cycle, bits, length);
  prime.cycle = first_byte + cycle;
}

std::span<const std::uint8_t> Sieve::sieve(std::uint64_t first_byte, std::size_t length) {
  const std::uint64_t last_byte = last_ / 30;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, last_byte + 1 - first_byte));
  std::uint8_t* const bits = bits_.data();
  presieve(first_byte, length, bits);

  // Start the primes whose squares fall below this segment's top.
  const std::uint64_t end_byte = first_byte + length;
  const std::uint64_t top = end_byte > std::numeric_limits<std::uint64_t>::max() / 30
                                ? std::numeric_limits<std::uint64_t>::max()
                                : 30 * end_byte;
  while (pending_ != 0 && pending_ * pending_ < top) {
    const std::uint64_t p = pending_;
    const std::uint64_t quotient = p / 30;
    primes_.push_back({p * std::max(quotient, first_byte / p), static_cast<std::uint32_t>(quotient),
                       static_cast<std::uint32_t>(wheel::bit_of(p % 30))});
    pending_ = source_.next();
  }

  const auto signed_length = static_cast<std::int64_t>(length);
  for (SievingPrime& prime : primes_) cross_off(prime, bits, signed_length, first_byte);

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
