// Starts each segment with the multiples of every prime from 7 to 97 already crossed off, by
// ANDing ten repeating patterns instead of crossing them one multiple at a time. In wheel bytes
// the multiples of 7*11*13 repeat every 1001 bytes, those of 17*19*23 every 7429, and those of
// each pair from 29*31 to 89*97 every p*q bytes (at most 8633); all are built at compile time.
// Up to 2^31 these 21 primes would make 48% of all crossings (the sum of 1/p over them against
// the sum over every sieving prime), while a pattern costs one vector AND per 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace primes {

// The largest prime the patterns take care of; the sieve crosses off from the next one.
inline constexpr std::uint32_t largest_presieved_prime = 97;

// Fills bytes [first_byte, first_byte + length) of the wheel bitmap into `out`: bits set for every
// integer with no factor from 2 to 23. The primes 7 to 23 themselves are crossed off too.
void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out);

}  // namespace primes
