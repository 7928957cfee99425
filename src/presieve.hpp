// Starts each segment with the multiples of every prime from 7 to 127 already crossed off, by
// ANDing thirteen repeating patterns instead of crossing them one multiple at a time. In wheel
// bytes the multiples of 7*11*13 repeat every 1001 bytes, those of 17*19*23 every 7429, and those
// of each pair from 29*31 to 113*127 every p*q bytes (at most 14351); all are built at compile
// time, and one pass ANDs them all over each run of bytes in which none starts over (about 200
// bytes on average). Up to 10^10 these 29 primes would make 43% of all crossings (the sum of 1/p
// over them against the sum over every sieving prime), while the patterns cost 11% of the sieve's
// time; presieving to 97 in ten passes took 10% with four fewer primes (the EPYC the README names,
// commit 42e0e21, bench/sieve_bench.cpp at 10^10: 772 ms against 731 ms now).
#pragma once

#include <cstddef>
#include <cstdint>

namespace primes {

// The largest prime the patterns take care of; the sieve crosses off from the next one.
inline constexpr std::uint32_t largest_presieved_prime = 127;

// Fills bytes [first_byte, first_byte + length) of the wheel bitmap into `out`: bits set for every
// integer with no factor from 2 to 127. The primes 7 to 127 themselves are crossed off too.
void presieve(std::uint64_t first_byte, std::size_t length, std::uint8_t* out);

}  // namespace primes
