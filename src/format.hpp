// The output format: each prime as its decimal digits followed by one tab.
#pragma once

#include <cstdint>
#include <span>

#include "text_buffer.hpp"

namespace primes {

// Appends to `out` every prime whose bit is set in `bits`, a stretch of the wheel bitmap starting
// at byte `first_byte` and a whole number of 64-bit words long: digits, then a tab, for each.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out);

// Appends `n`, written the same way.
void format_number(std::uint64_t n, TextBuffer& out);

}  // namespace primes
