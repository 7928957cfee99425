// An entry's word moves through claiming, held, held again (taken over) and finished, each step
// one compare-exchange, so the steps of a unit are ordered and none can be made twice. A taker
// claims the entry, stamps who and when, and only then shows it held: a look at a held unit
// never reads the stamp of the entry's previous unit, and so never finds a fresh unit overdue.
// An entry is taken for a later unit only once its unit is finished.
#include "team/ledger.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

namespace primes {

Ledger::Ledger(std::size_t in_flight)
    : mask_(window_for(in_flight) - 1), entries_(new Entry[mask_ + 1]) {}

std::size_t Ledger::window_for(std::size_t in_flight) {
  return std::bit_ceil(std::max<std::size_t>(in_flight, 64));
}

bool Ledger::take(std::uint64_t unit, unsigned taker, std::int64_t now) {
  Entry& e = entry(unit);
  std::uint64_t was = e.word.load(std::memory_order_acquire);
  do {
    if (was != empty) {
      const std::uint64_t other = was >> 2;
      if (other >= unit) return false;  // taken before (or the window has moved past it)
      // The window never runs over: the entry's earlier unit is finished.
      assert((was & 3) == finished);
      if ((was & 3) != finished) return false;
    }
  } while (!e.word.compare_exchange_weak(was, word(unit, claiming), std::memory_order_acq_rel));
  e.taker.store(taker, std::memory_order_relaxed);
  e.since.store(now, std::memory_order_relaxed);
  e.word.store(word(unit, held), std::memory_order_release);
  return true;
}

bool Ledger::overdue(std::uint64_t unit, std::int64_t now, std::int64_t patience) const {
  const Entry& e = entry(unit);
  if (e.word.load(std::memory_order_acquire) != word(unit, held)) return false;
  return now - e.since.load(std::memory_order_relaxed) >= patience;
}

bool Ledger::take_over(std::uint64_t unit, unsigned taker, std::int64_t now,
                       std::int64_t patience) {
  if (!overdue(unit, now, patience)) return false;
  Entry& e = entry(unit);
  std::uint64_t was = word(unit, held);
  if (!e.word.compare_exchange_strong(was, word(unit, held_again), std::memory_order_acq_rel)) {
    return false;
  }
  e.taker.store(taker, std::memory_order_relaxed);
  return true;
}

bool Ledger::complete(std::uint64_t unit, std::int64_t now) {
  Entry& e = entry(unit);
  std::uint64_t was = e.word.load(std::memory_order_acquire);
  for (;;) {
    // Finished already, or the entry holds a later unit: this completion is late.
    if (was >> 2 != unit || (was & 3) == finished) return false;
    // Only a taker completes, and only after its take returned.
    assert((was & 3) != claiming);
    if ((was & 3) == claiming) return false;
    if (e.word.compare_exchange_weak(was, word(unit, finished), std::memory_order_acq_rel)) break;
  }
  if ((was & 3) == held) {
    // Folded into the mean only when its first taker did it: a unit taken over took the time of
    // a stopped thread, which is not what a unit takes.
    const std::int64_t took = now - e.since.load(std::memory_order_relaxed);
    const std::int64_t mean = lately_.load(std::memory_order_relaxed);
    lately_.store((mean * 7 + took) / 8, std::memory_order_relaxed);
  }
  return true;
}

bool Ledger::taken(std::uint64_t unit) const {
  const std::uint64_t was = entry(unit).word.load(std::memory_order_acquire);
  return was != empty && was >> 2 >= unit;
}

bool Ledger::done(std::uint64_t unit) const {
  const std::uint64_t was = entry(unit).word.load(std::memory_order_acquire);
  if (was == empty) return false;
  return was >> 2 > unit || (was >> 2 == unit && (was & 3) == finished);
}

bool Ledger::taken_over(std::uint64_t unit) const {
  const std::uint64_t was = entry(unit).word.load(std::memory_order_acquire);
  return was >> 2 == unit && (was & 3) == held_again;
}

std::int64_t Ledger::patience(std::int64_t least) const {
  return std::max<std::int64_t>(3 * lately_.load(std::memory_order_relaxed), least);
}

}  // namespace primes
