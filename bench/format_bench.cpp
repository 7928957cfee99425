// Formatting alone: the primes of a sieved segment near 10^9 or 10^11 turned into text, again and
// again.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "format.hpp"
#include "sieve.hpp"

namespace {

void FormatPrimes(benchmark::State& state) {
  constexpr std::uint64_t segment = primes::Sieve::default_segment_bytes;
  const auto near = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t first = near / 30 / segment * segment;
  primes::Sieve sieve(30 * (first + segment));
  const auto bits = sieve.sieve(first);
  const std::vector<std::uint8_t> copy(bits.begin(), bits.end());
  std::uint64_t count = 0;
  for (const std::uint8_t byte : copy) count += std::popcount(byte);
  primes::TextBuffer text(1 << 20);
  std::uint64_t primes = 0;
  for (auto _ : state) {
    text.clear();
    primes::format_primes(copy, first, text);
    benchmark::DoNotOptimize(text.data());
    primes += count;
  }
  state.counters["primes/s"] =
      benchmark::Counter(static_cast<double>(primes), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(text.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(FormatPrimes)->Arg(1'000'000'000)->Arg(100'000'000'000);

}  // namespace
