// Work that must be done once, in order, by whoever can: the team's segments to sieve and pieces
// to format. A thread takes a unit, and completes it; where its taker has held it too long (the
// scheduler has stopped it), another thread takes it over and does it again, and whichever of the
// two completes first has done it. The other's completion is late: it never publishes anything,
// and its taker lets go of what it holds for the unit.
//
// Each entry of the window holds its unit's whole number, so no unit is ever mistaken for another
// however late it completes: a completion 1,024 units late finds the entry holding a later unit
// and is refused, where a window keyed by number alone let it overwrite the later unit's claim.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace primes {

class Ledger {
 public:
  // A window with room for `in_flight` units taken and not done at once, and for units that far
  // past the oldest of them (rounded up to a power of two, at least 64).
  explicit Ledger(std::size_t in_flight);

  // The entries of a window made for `in_flight`: units that far apart share an entry.
  static std::size_t window_for(std::size_t in_flight);

  // Takes `unit` for `taker` at `now` (steady-clock nanoseconds): false when it was taken before.
  // The units the window holds at once must lie within its size of each other.
  bool take(std::uint64_t unit, unsigned taker, std::int64_t now);

  // Whether `unit` is taken, not taken over and not done, and its taker took it `patience`
  // nanoseconds or more before `now`.
  bool overdue(std::uint64_t unit, std::int64_t now, std::int64_t patience) const;

  // Takes `unit` over for `taker` if it is overdue: false when it isn't, or has been taken over
  // already (a unit is done again at most once).
  bool take_over(std::uint64_t unit, unsigned taker, std::int64_t now, std::int64_t patience);

  // Completes `unit` at `now`: true for the first completion alone, which has done the unit.
  bool complete(std::uint64_t unit, std::int64_t now);

  bool taken(std::uint64_t unit) const;
  bool done(std::uint64_t unit) const;
  bool taken_over(std::uint64_t unit) const;
  // Who took `unit` last, while the entry holds it.
  unsigned taker(std::uint64_t unit) const { return entry(unit).taker.load(); }

  // Three times what a unit took lately, from its taking to its first completion, and at least
  // `least` nanoseconds: how long a unit may be held before it is overdue.
  std::int64_t patience(std::int64_t least) const;

  std::size_t window() const { return mask_ + 1; }

 private:
  // A unit's state, in the low two bits of its entry's word beside its number.
  enum State : std::uint64_t { claiming = 0, held = 1, held_again = 2, finished = 3 };
  static constexpr std::uint64_t empty = ~std::uint64_t{0};
  static std::uint64_t word(std::uint64_t unit, State state) { return unit << 2 | state; }

  struct Entry {
    std::atomic<std::uint64_t> word{empty};
    std::atomic<std::uint32_t> taker{0};
    std::atomic<std::int64_t> since{0};  // when its taker took it
  };

  Entry& entry(std::uint64_t unit) const { return entries_[unit & mask_]; }

  const std::size_t mask_;
  const std::unique_ptr<Entry[]> entries_;
  std::atomic<std::int64_t> lately_{0};  // the mean time to complete, the newest an eighth of it
};

}  // namespace primes
