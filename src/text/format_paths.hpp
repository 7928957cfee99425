// The formatting paths behind format_primes (format.hpp), each writing the same text.
#pragma once

#include <cstdint>
#include <span>

#include "output/text_buffer.hpp"

namespace primes {

namespace portable {
// Plain C++ (format.cpp): runs everywhere.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out);
}  // namespace portable

namespace avx2 {
// Whether the processor has what format_avx2.cpp needs; never on builds for other processors.
bool runs_here();
// Only where runs_here() says so.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out);
}  // namespace avx2

namespace avx512 {
// Whether the processor has what format_avx512.cpp needs; never on builds for other processors.
bool runs_here();
// Only where runs_here() says so.
void format_primes(std::span<const std::uint8_t> bits, std::uint64_t first_byte, TextBuffer& out);
}  // namespace avx512

}  // namespace primes
