// What each kind of sieving prime costs: a set of primes of one kind crossing off segment after
// segment of a bitmap, as the sieve has them do, the blocked small primes a block at a time.
// Reported per segment, per prime and segment (the fixed cost of a visit) and per multiple crossed
// off; and what a jump over other threads' segments costs each prime.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sieve/large_primes.hpp"
#include "sieve/medium_primes.hpp"
#include "sieve/sieving_kind.hpp"
#include "sieve/sieving_primes.hpp"
#include "sieve/small_primes.hpp"

namespace {

constexpr std::uint64_t segment = 256 * 1024;  // the sieve's default segment, in wheel bytes
constexpr unsigned log2_segment = 18;
static_assert(std::uint64_t{1} << log2_segment == segment);

// The primes in [low, high), above the presieved ones.
std::vector<std::uint64_t> primes_between(std::uint64_t low, std::uint64_t high) {
  primes::SievingPrimes source(high - 1);
  std::vector<std::uint64_t> primes;
  for (std::uint64_t p = source.next(); p != 0; p = source.next()) {
    if (p >= low && p > 97) primes.push_back(p);
  }
  return primes;
}

// Has `cross` cross off segment after segment of a bitmap, and reports the costs; `multiples` is
// the expected number of multiples the primes have in one segment (8 * segment / p each).
template <class Cross>
void run(benchmark::State& state, Cross cross, std::size_t primes, double multiples) {
  std::vector<std::uint8_t> bits(segment + 8, 0xFF);
  std::uint64_t segments = 0;
  for (auto _ : state) {
    cross(bits.data());
    benchmark::DoNotOptimize(bits.data());
    ++segments;
  }
  const auto n = static_cast<double>(segments);
  state.counters["primes"] = static_cast<double>(primes);
  state.counters["ns/segment"] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/prime/segment"] = benchmark::Counter(
      n * static_cast<double>(primes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/multiple"] =
      benchmark::Counter(n * multiples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double multiples_of(const std::vector<std::uint64_t>& primes) {
  double sum = 0;
  for (const std::uint64_t p : primes) sum += 8.0 * segment / static_cast<double>(p);
  return sum;
}

// The primes from range(0) to range(1) eighths of the segment's length: the sieve's small primes
// have up to 2/8, medium ones up to 64/8, large ones the rest. Each kind is also timed on its
// neighbours' primes, to show where one starts to beat the other.
std::vector<std::uint64_t> primes_of(const benchmark::State& state) {
  return primes_between(static_cast<std::uint64_t>(state.range(0)) * segment / 8,
                        static_cast<std::uint64_t>(state.range(1)) * segment / 8);
}

// Times the primes of the state's range as one kind, starting far out (past their squares), each
// segment after a jump over `gap` where it is not 0.
template <primes::SievingKind Kind>
void time_kind(benchmark::State& state, Kind kind, std::uint64_t gap = 0) {
  const auto primes = primes_of(state);
  for (const std::uint64_t p : primes) kind.add(p, std::uint64_t{1} << 56, gap == 0 ? 0 : gap % p);
  const auto cross = [&kind, gap](std::uint8_t* bits) {
    if (gap != 0) kind.jump(gap, true);
    kind.cross_off({bits, segment});
  };
  run(state, cross, primes.size(), multiples_of(primes));
}

void SmallPrimes(benchmark::State& state) {
  time_kind(state, primes::SmallPrimes());
}
void MediumPrimes(benchmark::State& state) {
  time_kind(state, primes::MediumPrimes());
}
void LargePrimes(benchmark::State& state) {
  time_kind(state, primes::LargePrimes(log2_segment));
}
// The medium primes of a team's thread on 4 threads: a jump over the other three's segments before
// each of its own.
void MediumTurns(benchmark::State& state) {
  time_kind(state, primes::MediumPrimes(), 3 * segment);
}

// What a jump over other threads' segments costs each prime, the gap the usual one (as in a team,
// whose threads each skip the others' segments) or not: no crossing off, only the moves.
template <primes::SievingKind Kind>
void time_jumps(benchmark::State& state, Kind kind) {
  const auto primes = primes_of(state);
  const std::uint64_t gap = 3 * segment;
  for (const std::uint64_t p : primes) kind.add(p, std::uint64_t{1} << 40, gap % p);
  const bool usual = state.range(2) != 0;
  std::uint64_t jumps = 0;
  for (auto _ : state) {
    kind.jump(usual ? gap : gap + 8 * (jumps % 5 + 1), usual);
    ++jumps;
  }
  state.counters["ns/prime"] =
      benchmark::Counter(static_cast<double>(jumps) * static_cast<double>(primes.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The small primes' jumps; with range(3) set, those up to a 16th of the segment keep their place
// among seven cycles, as the sieve has them (small_primes.cpp), which a jump moves on.
void SmallJumps(benchmark::State& state) {
  time_jumps(state, primes::SmallPrimes(state.range(3) != 0 ? segment / 16 : 0));
}
void MediumJumps(benchmark::State& state) {
  time_jumps(state, primes::MediumPrimes());
}
BENCHMARK(SmallJumps)->ArgsProduct({{0}, {2}, {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(MediumJumps)->ArgsProduct({{2}, {8, 64}, {0, 1}})->Unit(benchmark::kMicrosecond);

BENCHMARK(SmallPrimes)->Args({0, 8})->Args({2, 8})->Args({8, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(MediumPrimes)
    ->Args({0, 8})
    ->Args({2, 8})
    ->Args({8, 64})
    ->Args({64, 512})
    ->Args({512, 4096})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MediumTurns)->Args({2, 10})->Unit(benchmark::kMicrosecond);
BENCHMARK(LargePrimes)
    ->Args({8, 64})
    ->Args({64, 512})
    ->Args({512, 4096})
    ->Unit(benchmark::kMicrosecond);

// The small primes from range(0) to range(1) crossing off each segment a block at a time, as the
// sieve has those it blocks do: the first and last blocks with checked ends, the others running
// over into their neighbours. The block is the one sieve_sizes_for takes for an L1d of 32 to 63
// KiB, and without AVX-512 the sieve blocks the primes up to a quarter of it.
void BlockedPrimes(benchmark::State& state) {
  constexpr std::size_t block = 32 * 1024;
  const auto primes = primes_between(static_cast<std::uint64_t>(state.range(0)),
                                     static_cast<std::uint64_t>(state.range(1)));
  primes::SmallPrimes kind(block / 16);
  for (const std::uint64_t p : primes) kind.add(p, std::uint64_t{1} << 56, 0);
  const auto cross = [&kind](std::uint8_t* bits) {
    for (std::size_t at = 0; at < segment; at += block) {
      const primes::Segment piece{bits + at, block};
      if (at == 0 || at + block == segment) {
        kind.cross_off(piece);
      } else {
        kind.cross_off_inner(piece);
      }
    }
  };
  run(state, cross, primes.size(), multiples_of(primes));
}
BENCHMARK(BlockedPrimes)
    ->Args({151, 1024})
    ->Args({1024, 4096})
    ->Args({4096, 8192})
    ->Args({151, 8192})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
