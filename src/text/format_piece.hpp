// One piece of the list as text: the stretch of a sieved segment that one text slot holds.
#pragma once

#include <cstdint>
#include <span>

#include "output/text_buffer.hpp"

namespace primes {

// Replaces what `text` holds with the primes of the piece of `bits` (a sieved segment starting at
// wheel byte `segment`) that starts `offset` bytes into it and is at most `piece` bytes long,
// each as digits and a tab, with 2, 3 and 5 (those up to `last`) ahead of the very first piece.
// Throws std::bad_alloc when the text needs room that can't be had.
void format_piece(std::span<const std::uint8_t> bits, std::uint64_t segment, std::uint64_t offset,
                  std::uint64_t piece, std::uint64_t last, TextBuffer& text);

}  // namespace primes
