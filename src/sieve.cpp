// A segmented sieve of Eratosthenes over the mod-30 wheel. Each segment starts from the presieve
// patterns (7 to 23), then every sieving prime p from 29 up to the square root of the segment's
// top crosses off its multiples p*q for q prime to 30. Those come in cycles of eight, one cycle
// every p bytes, at offsets fixed for the prime, so a whole cycle is eight ANDs with no branch;
// only the first and last cycles in a segment need bounds checks. A prime keeps where its next
// cycle starts, so a thread can jump from its segment to its next one by skipping whole cycles.
#include "sieve.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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

}  // namespace

Sieve::Sieve(std::uint64_t last)
    : last_(last), source_(isqrt(last)), pending_(source_.next()), bits_(segment_bytes + 8) {
  while (pending_ != 0 && pending_ <= largest_presieved_prime) pending_ = source_.next();
}

void Sieve::cross_off(SievingPrime& prime, std::uint8_t* bits, std::int64_t length,
                      std::uint64_t first_byte) {
  const std::int64_t a = prime.quotient;
  const std::uint32_t i = prime.bit;
  const std::int64_t p = 30 * a + wheel::residues[i];
  std::int64_t cycle = static_cast<std::int64_t>(prime.cycle - first_byte);
  if (cycle + a >= length) return;  // the first multiple of the cycle is beyond this segment
  if (cycle <= -p) cycle += (-cycle) / p * p;

  std::array<std::int64_t, 8> offset;
  std::array<std::uint8_t, 8> mask;
  for (std::size_t k = 0; k < 8; ++k) {
    offset[k] = a * wheel::residues[k] + wheel::carry[i][k];
    mask[k] = wheel::mask[i][k];
  }

  if (cycle < 0) {  // a cycle that began in an earlier segment
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t at = cycle + offset[k];
      if (at >= 0 && at < length) bits[at] &= mask[k];
    }
    if (cycle + offset[7] >= length) {
      prime.cycle = first_byte + cycle;
      return;
    }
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
  for (std::size_t k = 0; k < 8 && cycle + offset[k] < length; ++k) bits[cycle + offset[k]] &= mask[k];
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

  if (first_byte == 0) bits[0] = 0xFE;  // 1 is no prime; 7 to 29 are, though crossed off above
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
