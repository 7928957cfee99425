// The sieve alone: every segment up to a bound, no formatting, no output, with the sizes chosen
// for the caches of a few kinds of processor (the second argument): this machine's, the fallback
// ones (a Zen 3's 32 KiB and 512 KiB) and a small core's 32 KiB and 256 KiB.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cache_sizes.hpp"
#include "sieve.hpp"

namespace {

primes::CacheSizes caches_of(std::int64_t which) {
  switch (which) {
    case 0:
      return primes::machine_cache_sizes();
    case 1:
      return {32 * 1024, 512 * 1024};
    default:
      return {32 * 1024, 256 * 1024};
  }
}

void SieveSegments(benchmark::State& state) {
  const auto last = static_cast<std::uint64_t>(state.range(0));
  const primes::SieveSizes sizes = primes::sieve_sizes_for(caches_of(state.range(1)));
  std::uint64_t integers = 0;
  for (auto _ : state) {
    primes::Sieve sieve(last, sizes);
    for (std::uint64_t first = 0; first <= last / 30; first += sizes.segment_bytes) {
      benchmark::DoNotOptimize(sieve.sieve(first).data());
    }
    integers += last;
  }
  state.counters["integers/s"] =
      benchmark::Counter(static_cast<double>(integers), benchmark::Counter::kIsRate);
  state.counters["segment KiB"] = static_cast<double>(sizes.segment_bytes / 1024);
  state.counters["block KiB"] = static_cast<double>(sizes.block_bytes / 1024);
}
BENCHMARK(SieveSegments)
    ->ArgsProduct({{1'000'000, 100'000'000, 2'147'483'520, 10'000'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
