// The flush that lets a bitmap's owner write it again at the price of a line from memory, not
// of a line that other cores still hold. A bitmap is sieved by one thread and formatted, a piece
// at a time, by whichever threads take its pieces, so that when its owner presieves it again
// each of its lines sits in the caches of the cores that read it, and every store must first
// have the other copies taken back: on a Zen 3 whose cores sit on different core complexes, a
// 256 KiB bitmap read by another core took 10 to 40 us to write again, against 4 us for one
// nobody else read. A reader that flushes the lines it read leaves none behind: `primes 1e11`
// on 8 such cores took 0.989x the time and the processor time of f432e51, the presieve then as
// cheap as on one thread; on 4 cores, where fewer cores read each bitmap, 0.999x.
//
// Rejected: the owner's prefetches for writing ahead of the presieve, and a third bitmap a
// thread, so that a bitmap rests longer before it is written again, each saved nothing; the
// lines stay in the readers' caches for as long as a segment takes.
//
// Only CLFLUSHOPT, which the processor may carry out alongside later work: a thread flushes the
// lines of the piece it formatted last just before it formats or sieves again, so that the
// flushes drain while it computes. Flushed at the end of the formatting, each thread's next
// locked instruction (the next piece's reference, or its completion) waited for them, and that
// wait cost what the presieve saved (f432e51). The older CLFLUSH is ordered against the
// thread's other flushes and stores, so without CLFLUSHOPT nothing is flushed.
#include "team/hand_back.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define PRIMES_HAND_BACK 1
#endif

namespace primes {

#if defined(PRIMES_HAND_BACK)

bool can_hand_back() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_CLFLUSHOPT) != 0;
}

__attribute__((target("clflushopt"))) void hand_back(const std::uint8_t* from, std::size_t bytes) {
  constexpr std::uintptr_t line = 64;
  const auto end = reinterpret_cast<std::uintptr_t>(from) + bytes;
  for (auto at = reinterpret_cast<std::uintptr_t>(from) & ~(line - 1); at < end; at += line) {
    _mm_clflushopt(reinterpret_cast<void*>(at));
  }
}

#else

bool can_hand_back() {
  return false;
}
void hand_back(const std::uint8_t*, std::size_t) {}

#endif

}  // namespace primes
