// How a thread lets go of the cache lines it has read of another thread's bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace primes {

// Whether hand_back() does anything on this processor.
bool can_hand_back();

// Drops the cache lines of [from, from + bytes) from every cache, this processor's and the
// others', writing back what was changed: memory holds the same bytes after. Only where
// can_hand_back(); elsewhere it must not be called.
void hand_back(const std::uint8_t* from, std::size_t bytes);

}  // namespace primes
