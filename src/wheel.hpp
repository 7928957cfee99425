// The mod-30 wheel the sieve runs on. Of every 30 integers only the 8 that share no factor with
// 2, 3 or 5 can be primes above 5, so one byte stands for 30 integers: bit k of byte b is the
// integer 30b + residues[k]. That is 3.75 integers per bit, against 2 for an odd-only sieve: the
// bitmap and the crossing-off work both shrink by almost half.
#pragma once

#include <array>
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

}  // namespace primes::wheel
