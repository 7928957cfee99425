// The output format: each prime as its decimal digits followed by one tab.
#pragma once

#include <cstdint>
#include <span>

#include "output/text_buffer.hpp"

namespace primes {

// The ways of formatting a bitmap, all writing the same text: the portable one runs everywhere;
// avx512 needs an x86-64 processor with AVX-512 F, BW, DQ, VBMI and VBMI2.
enum class FormatPath { portable, avx512 };

// Whether this build, on this processor, can take `path`.
bool format_path_runs_here(FormatPath path);

// Appends to `out` every prime whose bit is set in `bits`, a stretch of the wheel bitmap starting
// at byte `first_byte` and a whole number of 64-bit words long: digits, then a tab, for each. The
// fastest path this processor runs is chosen once, on the first call.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out);

// The same by the given path, which must run here: for tests and benchmarks.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out,
                   FormatPath path);

// Appends `n`, written the same way.
void format_number(std::uint64_t n, TextBuffer& out);

}  // namespace primes
