// Starts each segment with the multiples of 7, 11, 13, 17, 19 and 23 already crossed off, by
// copying two repeating patterns instead of crossing them one by one. In wheel bytes the multiples
// of 7*11*13 repeat every 1001 bytes and those of 17*19*23 every 7429 bytes; both patterns are
// built at compile time and fit in the L1 and L2 caches. These six primes make about 30% of all
// crossings up to 2^32 (the sum of 1/p over them against the sum over every sieving prime), and
// the copy costs one AND per byte.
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
