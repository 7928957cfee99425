// The presieve: each segment starts with the multiples of every prime from 7 to 149 already
// crossed off, from repeating patterns (presieve.cpp says how and why).
#pragma once

#include <cstddef>
#include <cstdint>

namespace primes {

// The largest prime the patterns take care of; the sieve crosses off from the next one.
inline constexpr std::uint32_t largest_presieved_prime = 149;

// Fills bytes [first_byte, first_byte + length) of the wheel bitmap into `out`: bits set for every
// integer with no factor from 2 to 149. The primes 7 to 149 themselves are crossed off too.
void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out);

}  // namespace primes
