// The mod-30 wheel the sieve runs on. Of every 30 integers only the 8 that share no factor with
// 2, 3 or 5 can be primes above 5, so one byte stands for 30 integers: bit k of byte b is the
// integer 30b + residues[k]. That is 3.75 integers per bit, against 2 for an odd-only sieve: the
// bitmap and the crossing-off work both shrink by almost half.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

namespace primes::wheel {

inline constexpr std::array<std::uint32_t, 8> residues{1, 7, 11, 13, 17, 19, 23, 29};

// The bit of residue r (0..29) in a byte, or -1 when r shares a factor with 30.
constexpr int bit_of(std::uint32_t r) {
  for (int k = 0; k < 8; ++k) {
    if (residues[k] == r) return k;
  }
  return -1;
}

// The integer stood for by bit b of a 64-bit word whose first byte is byte 0.
inline constexpr std::array<std::uint32_t, 64> word_offsets = [] {
  std::array<std::uint32_t, 64> offsets{};
  for (std::uint32_t b = 0; b < 64; ++b) offsets[b] = 30 * (b / 8) + residues[b % 8];
  return offsets;
}();

// For a prime p = 30a + r and a cofactor q = 30m + residues[k], the multiple p*q lies in byte
// p*m + a*residues[k] + carry[bit_of(r)][k], at the bit cleared by mask[bit_of(r)][k].
inline constexpr std::array<std::array<std::uint32_t, 8>, 8> carry = [] {
  std::array<std::array<std::uint32_t, 8>, 8> table{};
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 8; ++k) table[i][k] = residues[i] * residues[k] / 30;
  }
  return table;
}();

inline constexpr std::array<std::array<std::uint8_t, 8>, 8> mask = [] {
  std::array<std::array<std::uint8_t, 8>, 8> table{};
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 8; ++k) {
      table[i][k] = static_cast<std::uint8_t>(~(1u << bit_of(residues[i] * residues[k] % 30)));
    }
  }
  return table;
}();

// The byte of the k-th multiple in a cycle of p = 30a + residues[i], counted from the cycle's
// first byte p*m: the multiple p*(30m + residues[k]).
constexpr std::int64_t multiple_offset(std::int64_t a, std::uint32_t i, std::uint32_t k) {
  return a * residues[k] + carry[i][k];
}

// From the k-th multiple of a cycle to the next one (the first of the next cycle after the
// eighth), in bytes: a * step_a[k] + step_carry[i][k].
inline constexpr std::array<std::uint32_t, 8> step_a{6, 4, 2, 4, 2, 4, 6, 2};
inline constexpr std::array<std::array<std::uint32_t, 8>, 8> step_carry = [] {
  std::array<std::array<std::uint32_t, 8>, 8> table{};
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 7; ++k) table[i][k] = carry[i][k + 1] - carry[i][k];
    table[i][7] = residues[i] + carry[i][0] - carry[i][7];
  }
  return table;
}();

// That step for p = 30a + residues[i].
template <class Byte>
constexpr Byte step(Byte a, std::uint32_t i, std::uint32_t k) {
  return a * step_a[k] + step_carry[i][k];
}

// A sieving prime p as the three kinds keep it, in 32 bits: p / 30 << 3 | the wheel bit of p % 30.
// Every sieving prime is below 2^32, so p / 30 takes at most 28 bits. The types compile to the
// shifts and masks once written out by hand: callgrind counts the same instructions for the small
// and the medium primes' crossing before and after them (588aa03).
class PackedPrime {
 public:
  PackedPrime() = default;
  explicit PackedPrime(std::uint64_t p)
      : bits_(static_cast<std::uint32_t>(p / 30 << 3 | static_cast<unsigned>(bit_of(p % 30)))) {
    assert(p / 30 < std::uint64_t{1} << 29 && bit_of(p % 30) >= 0);
  }
  std::uint32_t a() const { return bits_ >> 3; }  // p / 30
  std::uint32_t i() const { return bits_ & 7; }   // the wheel bit of p % 30
  std::uint64_t p() const { return 30 * std::uint64_t{a()} + residues[i()]; }

 private:
  std::uint32_t bits_;
};

// Where a prime's next multiple lies, in 32 bits: its byte (below 2^29, from a start the kind
// keeps) << 3 | which of its cycle's eight multiples it is.
class PackedNext {
 public:
  PackedNext() = default;
  PackedNext(std::uint64_t byte, std::uint32_t k)
      : bits_(static_cast<std::uint32_t>(byte << 3 | k)) {
    assert(byte < std::uint64_t{1} << 29 && k < 8);
  }
  std::uint32_t byte() const { return bits_ >> 3; }
  std::uint32_t k() const { return bits_ & 7; }

 private:
  std::uint32_t bits_;
};

// Where a sieving prime's next multiple lies: the cycle, as a byte offset from the start of a
// segment (negative when the cycle began before it), and which of its eight multiples.
struct Place {
  std::int64_t cycle;
  std::uint32_t k;
};

// The byte of the multiple at `place`, counted from where the place is, for p = 30a + residues[i].
constexpr std::int64_t byte_of(std::int64_t a, std::uint32_t i, Place place) {
  return place.cycle + multiple_offset(a, i, place.k);
}

// The place of the k-th multiple of a cycle of p = 30a + residues[i] when it lies at byte `at`.
constexpr Place place_of(std::int64_t a, std::uint32_t i, std::int64_t at, std::uint32_t k) {
  return {at - multiple_offset(a, i, k), k};
}

// The first multiple p*q, q prime to 30 and no less than p's own cycle, at or past byte `first`:
// where a prime starts when it joins the sieve at the segment beginning there. One division.
inline Place first_place(std::uint64_t p, std::uint64_t first) {
  const std::int64_t a = static_cast<std::int64_t>(p / 30);
  const auto i = static_cast<std::uint32_t>(bit_of(p % 30));
  const std::uint64_t m = std::max(p / 30, first / p);
  Place place{static_cast<std::int64_t>(p * m) - static_cast<std::int64_t>(first), 0};
  while (place.k < 8 && byte_of(a, i, place) < 0) ++place.k;
  if (place.k == 8) place = {place.cycle + static_cast<std::int64_t>(p), 0};
  return place;
}

// Crosses off the multiple at byte `at`, the k-th of its cycle, of p = 30a + residues[i], and moves
// on to the next one: the walk the primes with few multiples in a segment take.
template <class Byte>
inline void cross_and_step(std::uint8_t* bits, Byte a, std::uint32_t i, Byte& at,
                           std::uint32_t& k) {
  bits[at] &= mask[i][k];
  at += step(a, i, k);
  k = (k + 1) & 7;
}

// The skip for a gap (see after_gap): the prime's own, worked out once, when the gap is the usual
// one; else found with a division.
inline std::uint64_t skip_for(std::int64_t a, std::uint32_t i, std::uint64_t gap, bool usual,
                              std::uint64_t usual_skip) {
  if (usual) return usual_skip;
  const auto p = static_cast<std::uint64_t>(30 * a + residues[i]);
  // A gap of the other threads' segments, as a team's thread jumps, fits 32 bits, and a 32-bit
  // division costs less than a 64-bit one.
  if ((gap | p) >> 32 == 0) return static_cast<std::uint32_t>(gap) % static_cast<std::uint32_t>(p);
  return gap % p;
}

// How many of the residues below 29 are no greater than q, for q below 30.
inline constexpr std::array<std::uint8_t, 30> residues_up_to = [] {
  std::array<std::uint8_t, 30> table{};
  for (std::uint32_t q = 0; q < 30; ++q) {
    for (int k = 0; k < 7; ++k) table[q] += residues[k] <= q ? 1 : 0;
  }
  return table;
}();

// Moves a place across a gap: the segment it is counted from is followed, `gap` bytes later, by
// the next one sieved, and skip = gap % p. The place must be the prime's first multiple at or past
// the start of its segment (the one before it lies before). The result is the first multiple at
// or past the start of the next one sieved, counted from it. With the remainder known, finding
// the cycle takes no division: cycle - skip stands for the same cycle as cycle - gap, and lies
// less than a cycle past the start, as the place did; from before it, a cycle on.
//
// Which of the cycle's multiples comes first is the count of those before the start: the k-th lies
// at byte cycle + floor(p * residues[k] / 30), so it lies before the start while p * residues[k] <
// 30 * -cycle, and one 32-bit division and a table of 30 counts find how many do. Small primes keep
// only the cycle, and skip the count. With the place at random in its cycle, any branch on it goes
// either way at random, so neither step branches: the division took 0.54x the time of a medium
// prime's jump by seven compares along the cycle (aa68b98), and moving to the next cycle on the
// sign of its last multiple 0.31x that of a small prime's by a branch (2381f71; Zen 5, the
// figures in doc/measurements.md).
inline Place after_gap(std::int64_t a, std::uint32_t i, Place place, std::uint64_t gap,
                       std::uint64_t skip) {
  const auto g = static_cast<std::int64_t>(gap);
  if (byte_of(a, i, place) >= g) return {place.cycle - g, place.k};
  const std::int64_t p = 30 * a + residues[i];
  std::int64_t cycle = place.cycle - static_cast<std::int64_t>(skip);
  // A cycle whose last multiple lies before the start gives way to the next one: arithmetic on
  // the sign, not a branch, as which way it goes is random.
  cycle += (cycle + multiple_offset(a, i, 7)) >> 63 & p;
  // The k-th multiple lies before the start while p * residues[k] < 30 * -cycle; none does when
  // the cycle begins at or past the start (before is 0 then).
  const auto before = static_cast<std::uint64_t>(std::max<std::int64_t>(30 * -cycle - 1, 0));
  const std::uint64_t q = (before | static_cast<std::uint64_t>(p)) >> 32 == 0
                              ? static_cast<std::uint32_t>(before) / static_cast<std::uint32_t>(p)
                              : before / static_cast<std::uint64_t>(p);
  return {cycle, residues_up_to[q]};
}

}  // namespace primes::wheel
