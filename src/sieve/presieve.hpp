// Starts each segment with the multiples of every prime from 7 to 127 already crossed off, by
// ANDing thirteen repeating patterns instead of crossing them one multiple at a time. In wheel
// bytes the multiples of 7*11*13 repeat every 1001 bytes, those of 17*19*23 every 7429, and those
// of each pair from 29*31 to 113*127 every p*q bytes (at most 14351); all are built at compile
// time, each with its first 512 bytes again at its end, so that one pass ANDs them all over runs
// of at least 512 bytes, in the widest vectors the processor has (presieve.cpp). Up to 10^10 these
// 29 primes would make 43% of all crossings (the sum of 1/p over them against the sum over every
// sieving prime), while the patterns cost 7% of the sieve's time. Measured with
// bench/sieve_bench.cpp's whole sieve at 10^10 on one core of the EPYC the README names (48 KiB
// L1d, 1 MiB L2), in ms: presieving to 97 in ten passes 772 (commit 42e0e21); to 127 in one pass
// per run between the patterns' ends 731 (e3f3b5b); with the overrun and AVX-512, 675 to 693.
// Three more pairs, to 157, measured no faster: 0.996x the time of the last 64 segments up to
// 10^10 and 1.003x up to 10^11 (bench/sieve_bench.cpp's LastSegments, medians of 12 interleaved
// pairs, commit 2824027): the primes they take off the blocks cost less than the patterns' ANDs.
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
