// The sieve alone: segments near a bound, no formatting, no output.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sieve.hpp"

namespace {

void SieveSegments(benchmark::State& state) {
  const auto last = static_cast<std::uint64_t>(state.range(0));
  constexpr std::uint64_t segment = primes::Sieve::default_segment_bytes;
  std::uint64_t integers = 0;
  for (auto _ : state) {
    primes::Sieve sieve(last);
    for (std::uint64_t first = 0; first <= last / 30; first += segment) {
      benchmark::DoNotOptimize(sieve.sieve(first).data());
    }
    integers += last;
  }
  state.counters["integers/s"] =
      benchmark::Counter(static_cast<double>(integers), benchmark::Counter::kIsRate);
}
BENCHMARK(SieveSegments)
    ->Arg(1'000'000)
    ->Arg(100'000'000)
    ->Arg(2'147'483'520)
    ->Unit(benchmark::kMillisecond);

}  // namespace
