// A segmented sieve of Eratosthenes over the mod-30 wheel. Each segment starts from the presieve
// patterns (7 to 149); then the sieving primes from 151 up to the square root of the segment's top
// cross off their multiples, each by the way that suits how often it hits a segment: small primes
// a whole cycle of eight multiples at a time, medium ones (up to eight times the segment) one
// multiple at a time, large ones from buckets that hold just the primes with a multiple in the
// segment (each kind's file says why its way).
//
// The smallest primes, with the most multiples, work one L1-sized block at a time, so that their
// crossings hit L1, not L2. The presieve writes the whole segment first, so a block's last
// cycles may run over into the next block: they count there and are not done again (0.985x the
// time of presieving block by block, which wrote over them, 68e5102). Where the processor has
// AVX-512, the medium primes work block by block too, sixteen to a vector (medium_primes.cpp says
// why), and start right above the blocked ones: no prime is small there (`primes 1e11` on 4 cores
// 0.89x the time of small primes up to a quarter of the segment, 84e935a). Without AVX-512 the
// small primes keep the segment: crossed off block by block, with checked ends or from vectors,
// they cost more than their misses in L1 do (small_primes.cpp, medium_primes.cpp).
//
// The sizes come from the caches and the vector path (sieve_sizes_for, sizes_of):
// - the segment is half the L2 share, so that it and what the other kinds touch stay in L2, but
//   at most 256 KiB: a larger one sieves alone a little faster, but the listing, whose threads
//   hold two bitmaps each, is no faster (1.00x with 512 KiB at 10^10 on a Zen 5) and takes a
//   third more memory (997b491);
// - the block is the L1d rounded down to a power of two;
// - a prime is blocked up to a quarter of the block, where it has 32 multiples a block, or up to
//   an eighth where the medium primes cross off block by block and take over right above: a
//   quarter took 0.98x the time of an eighth on a Zen 3, half the block gained nothing more and
//   the whole block took 1.04x, as the calls per block and prime cost more than the L1 hits save
//   (dc28a04);
// - a prime is small up to a quarter of the segment or twice the block, whichever is less: an
//   eighth or a half of the segment measured no faster (1.01x and 1.00x on a Zen 3, dc28a04);
// - the blocked primes up to a 16th of the block, and the small ones up to a 16th of the segment,
//   leave out the multiples of 7, which the presieve has crossed off (small_primes.cpp): up to an
//   eighth, neither gained more (1.00x on a Zen 3);
// - medium up to eight times the segment, from where buckets pay (large_primes.cpp): at 10^14
//   four and sixteen took 0.97x and 1.16x the time (925f5fa), four within the noise, and below
//   10^11 no medium prime reaches four segments.
// The other figures of these runs are in doc/measurements.md.
//
// Each prime keeps its next multiple relative to the next segment, so consecutive segments carry
// it forward. A thread that jumps over other threads' segments crosses the same gap every time,
// and each prime keeps that gap's remainder modulo p, worked out when it joins: a small prime's
// jump then takes no division at all, a medium prime's one, for which of its cycle's multiples
// comes first (with AVX2 compares instead, medium_jump_avx2.cpp), where another gap takes a second
// one for the remainder (wheel.hpp's after_gap).
#include "sieve/sieve.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "sieve/medium_cross.hpp"
#include "sieve/presieve.hpp"
#include "sieve/wheel.hpp"

namespace primes {
namespace {

std::uint64_t isqrt(std::uint64_t n) {
  std::uint64_t r = static_cast<std::uint64_t>(__builtin_sqrtl(static_cast<long double>(n)));
  while (r > 0 && r > n / r) --r;
  while ((r + 1) <= n / (r + 1)) ++r;
  return r;
}

// The wheel bytes of the integers up to the largest presieved prime and a little past it, by trial
// division: the start of the first segment, where the presieve crossed off its own primes.
constexpr std::array<std::uint8_t, largest_presieved_prime / 30 + 1> opening_bytes = [] {
  std::array<std::uint8_t, largest_presieved_prime / 30 + 1> bytes{};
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

// Bounds on the number of primes up to x (Rosser and Schoenfeld: above x / ln x from 17 on, and
// below 1.26 x / ln x).
std::size_t most_primes_up_to(std::uint64_t x) {
  return x < 17 ? 6 : static_cast<std::size_t>(1.26 * static_cast<double>(x) / std::log(x));
}
std::size_t least_primes_up_to(std::uint64_t x) {
  return x < 17 ? 0 : static_cast<std::size_t>(static_cast<double>(x) / std::log(x));
}

// How many primes in (low, high] there can be.
std::size_t most_primes_between(std::uint64_t low, std::uint64_t high) {
  if (high <= low) return 0;
  return most_primes_up_to(high) - std::min(most_primes_up_to(high), least_primes_up_to(low));
}

// Room is taken up front for the sieving primes up to this, all of those up to 2^32 (6542 up to
// 2^16): a run that got its memory at the start then does not ask for more.
constexpr std::uint64_t reserved_up_front = 1 << 16;

// The longest segment, whatever the L2 (see the top of this file).
constexpr std::size_t most_segment_bytes = 256 * 1024;

// The kinds' boundaries for a segment and a block (see the top of this file). Where the medium
// primes cross off block by block, they take every prime above the blocked ones: none is small.
SieveSizes sizes_of(std::size_t segment, std::size_t block) {
  const bool medium_blocks = medium_crosses_in_blocks();
  const std::uint64_t blocked = medium_blocks ? block / 8 : block / 4;
  const std::uint64_t small = medium_blocks ? blocked : std::min(segment / 4, 2 * block);
  return {segment, block, blocked, small, 8 * std::uint64_t{segment}};
}

}  // namespace

SieveSizes SieveSizes::for_segment(std::size_t segment_bytes) {
  return sizes_of(segment_bytes, std::min(segment_bytes, fallback_cache_sizes.l1d_bytes));
}

SieveSizes sieve_sizes_for(const CacheSizes& caches) {
  const std::size_t segment =
      std::clamp<std::size_t>(std::bit_floor(caches.l2_bytes / 2), 16 * 1024, most_segment_bytes);
  return sizes_of(segment,
                  std::clamp<std::size_t>(std::bit_floor(caches.l1d_bytes), 8 * 1024, segment));
}

Sieve::Sieve(std::uint64_t last, std::size_t segment_bytes, std::uint64_t usual_gap)
    : Sieve(last, SieveSizes::for_segment(segment_bytes), usual_gap) {}

Sieve::Sieve(std::uint64_t last, const SieveSizes& sizes, std::uint64_t usual_gap)
    : last_(last),
      sizes_(sizes),
      usual_gap_(usual_gap),
      source_(isqrt(last)),
      pending_(source_.next()),
      blocked_(sizes.block_bytes / 16),
      small_(sizes.segment_bytes / 16),
      medium_(sizes.block_bytes),
      large_(static_cast<unsigned>(std::countr_zero(sizes.segment_bytes))) {
  assert(std::has_single_bit(sizes.segment_bytes) && sizes.segment_bytes >= 8 &&
         sizes.segment_bytes <= 1 << 20);
  assert(std::has_single_bit(sizes.block_bytes) && sizes.block_bytes >= 8 &&
         sizes.block_bytes <= sizes.segment_bytes && sizes.blocked_up_to <= sizes.block_bytes);
  assert(sizes.small_up_to <= 1 << 26 && sizes.small_up_to <= sizes.medium_up_to &&
         sizes.medium_up_to <= 8 * std::uint64_t{sizes.segment_bytes});
  while (pending_ != 0 && pending_ <= largest_presieved_prime) pending_ = source_.next();
  const std::uint64_t root = std::min<std::uint64_t>(isqrt(last), reserved_up_front);
  const auto most_between = [root](std::uint64_t low, std::uint64_t high) {
    return most_primes_between(std::min(root, low), std::min(root, high));
  };
  blocked_.reserve(most_between(largest_presieved_prime, sizes.blocked_up_to));
  small_.reserve(most_between(sizes.blocked_up_to, sizes.small_up_to));
  medium_.reserve(most_between(sizes.small_up_to, sizes.medium_up_to));
}

std::size_t Sieve::footprint_bytes(std::uint64_t last, const SieveSizes& sizes) {
  const std::uint64_t root = isqrt(last);
  const auto most_between = [root](std::uint64_t low, std::uint64_t high) {
    return most_primes_between(std::min(root, low), std::min(root, high));
  };
  // Each small and medium prime takes 12 bytes, and a vector may have grown to twice its need.
  const std::size_t small = most_between(largest_presieved_prime, sizes.small_up_to);
  const std::size_t medium = most_between(sizes.small_up_to, sizes.medium_up_to);
  const std::size_t large = most_between(sizes.medium_up_to, root);
  return sizeof(Sieve) + sizes.segment_bytes + 8 + 2 * 12 * (small + medium) +
         SievingPrimes::footprint_bytes() +
         LargePrimes::footprint_bytes(large, root,
                                      static_cast<unsigned>(std::countr_zero(sizes.segment_bytes)));
}

void Sieve::reserve_whole_run(std::uint64_t up_to) {
  const std::uint64_t root = isqrt(std::min(last_, up_to));
  const auto most_between = [root](std::uint64_t low, std::uint64_t high) {
    return most_primes_between(std::min(root, low), std::min(root, high));
  };
  blocked_.reserve(most_between(largest_presieved_prime, sizes_.blocked_up_to));
  small_.reserve(most_between(sizes_.blocked_up_to, sizes_.small_up_to));
  medium_.reserve(most_between(sizes_.small_up_to, sizes_.medium_up_to));
  large_.reserve(most_between(sizes_.medium_up_to, root), root);
}

std::span<const std::uint8_t> Sieve::sieve(std::uint64_t first_byte) {
  if (bits_.empty()) bits_.resize(sizes_.segment_bytes + 8);
  return sieve(first_byte, bits_.data());
}

std::span<const std::uint8_t> Sieve::sieve(std::uint64_t first_byte, std::uint8_t* bits) {
  const std::uint64_t last_byte = last_ / 30;
  const auto length = static_cast<std::size_t>(
      std::min<std::uint64_t>(sizes_.segment_bytes, last_byte + 1 - first_byte));

  // Its sieving primes only move forward: a segment before the last one's end would wrap the gap.
  assert(first_byte >= next_byte_);
  if (first_byte != next_byte_) {
    const std::uint64_t gap = first_byte - next_byte_;
    blocked_.jump(gap, gap == usual_gap_);
    small_.jump(gap, gap == usual_gap_);
    medium_.jump(gap, gap == usual_gap_);
    large_.jump(gap, gap == usual_gap_);
  }
  next_byte_ = first_byte + sizes_.segment_bytes;

  // Start the primes whose squares fall below this segment's top, each with its kind.
  const std::uint64_t end_byte = first_byte + length;
  const std::uint64_t top = end_byte > std::numeric_limits<std::uint64_t>::max() / 30
                                ? std::numeric_limits<std::uint64_t>::max()
                                : 30 * end_byte;
  while (pending_ != 0 && pending_ * pending_ < top) {
    const std::uint64_t p = pending_;
    const std::uint64_t skip = usual_gap_ % p;
    if (p <= sizes_.blocked_up_to) {
      blocked_.add(p, first_byte, skip);
    } else if (p <= sizes_.small_up_to) {
      small_.add(p, first_byte, skip);
    } else if (p <= sizes_.medium_up_to) {
      medium_.add(p, first_byte, skip);
    } else {
      large_.add(p, first_byte, skip);
    }
    pending_ = source_.next();
  }

  // The presieve first, over the whole segment; then block by block the smallest primes, whose
  // crossings then all hit L1. Between the first and the last block, they may run over into the
  // blocks around, which the presieve has already written.
  presieve(first_byte, length, bits);
  for (std::size_t at = 0; at < length; at += sizes_.block_bytes) {
    const Segment block{bits + at, std::min(sizes_.block_bytes, length - at)};
    if (at == 0 || at + block.length == length) {
      blocked_.cross_off(block);
    } else {
      blocked_.cross_off_inner(block);
    }
  }
  small_.cross_off({bits, length});
  medium_.cross_off({bits, length});
  large_.cross_off({bits, length});

  if (first_byte == 0) {
    std::memcpy(bits, opening_bytes.data(), std::min(length, opening_bytes.size()));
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
