// The sieve's bitmap has no bits for 2, 3 and 5, which the wheel leaves out, so the piece that
// starts the list puts them in front of its primes; a segment's last piece may be short.
#include "text/format_piece.hpp"

#include <algorithm>
#include <cstddef>

#include "text/format.hpp"

namespace primes {

void format_piece(std::span<const std::uint8_t> bits, std::uint64_t segment, std::uint64_t offset,
                  std::uint64_t piece, std::uint64_t last, TextBuffer& text) {
  text.clear();
  if (segment == 0 && offset == 0) {
    for (const std::uint64_t n : {2u, 3u, 5u}) {
      if (n <= last) format_number(n, text);
    }
  }
  if (offset >= bits.size()) return;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(piece, bits.size() - offset));
  format_primes(bits.subspan(static_cast<std::size_t>(offset), length), segment + offset, text);
}

}  // namespace primes
