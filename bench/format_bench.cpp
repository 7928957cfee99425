// Formatting alone: the primes of a sieved segment near 10^9, 10^10 or 10^11 turned into text,
// again and again, by each formatting path this processor takes (0 portable, 1 avx2, 2 avx512),
// either in pieces of 8 KiB of bitmap, each into a buffer emptied before it, as the listing
// formats, or the whole segment (256 KiB, some 3 MB of text) at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "sieve/sieve.hpp"
#include "text/format.hpp"

namespace {

constexpr std::int64_t segment_bytes = primes::Sieve::default_segment_bytes;

void FormatPrimes(benchmark::State& state) {
  const auto path = static_cast<primes::FormatPath>(state.range(0));
  if (!primes::format_path_runs_here(path)) {
    state.SkipWithError("this processor can't take the path");
    return;
  }
  constexpr std::uint64_t segment = primes::Sieve::default_segment_bytes;
  const auto near = static_cast<std::uint64_t>(state.range(1));
  const std::uint64_t first = near / 30 / segment * segment;
  primes::Sieve sieve(30 * (first + segment));
  const auto bits = sieve.sieve(first);
  const std::vector<std::uint8_t> copy(bits.begin(), bits.end());
  std::uint64_t count = 0;
  for (const std::uint8_t byte : copy) count += std::popcount(byte);
  const auto piece = static_cast<std::size_t>(state.range(2));
  primes::TextBuffer text(1 << 20);
  std::uint64_t primes = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < copy.size(); offset += piece) {
      text.clear();
      primes::format_primes(std::span(copy).subspan(offset, std::min(piece, copy.size() - offset)),
                            first + offset, text, path);
      benchmark::DoNotOptimize(text.data());
      bytes += text.size();
    }
    primes += count;
  }
  state.counters["primes/s"] =
      benchmark::Counter(static_cast<double>(primes), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(FormatPrimes)
    ->ArgNames({"path", "near", "piece"})
    ->ArgsProduct({{0, 1, 2},
                   {1'000'000'000, 10'000'000'000, 100'000'000'000},
                   {8192, segment_bytes}});

}  // namespace
