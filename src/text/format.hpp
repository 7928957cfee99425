// The output format: each prime as its decimal digits followed by one tab.
#pragma once

#include <cstdint>
#include <span>

#include "machine/vector_path.hpp"
#include "output/text_buffer.hpp"

namespace primes {

// The ways of formatting a bitmap, all writing the same text: the portable one runs everywhere;
// avx2 needs an x86-64 processor with AVX2; avx512 one with AVX-512 F, BW, DQ, VBMI and VBMI2.
using FormatPath = VectorPath;

// Whether this build, on this processor, can take `path`.
bool format_path_runs_here(FormatPath path);

// The path format_primes takes without being given one: of the formatting paths, the one
// choose_vector_path picks (the forced one where it runs here, else the fastest that does).
FormatPath chosen_format_path();

// Appends to `out` every prime whose bit is set in `bits`, a stretch of the wheel bitmap starting
// at byte `first_byte` and a whole number of 64-bit words long: digits, then a tab, for each, by
// the chosen path, which is asked for once, on the first call.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out);

// The same by the given path, which must run here: for tests and benchmarks.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out,
                   FormatPath path);

// Appends `n`, written the same way.
void format_number(std::uint64_t n, TextBuffer& out);

}  // namespace primes
