// The sieve alone: every segment up to a bound, no formatting, no output, with the sizes chosen
// for the caches of a few kinds of processor (the second argument): this machine's, a small
// core's 32 KiB and 256 KiB, a tiny one's 16 KiB and 128 KiB; and 512 KiB segments, which
// sieve_sizes_for no longer chooses (sieve.cpp says why). LastSegments times only the last 64
// segments below a bound, where every sieving prime takes part: short enough to repeat many times
// on a busy machine and compare the fastest runs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "machine/cache_sizes.hpp"
#include "sieve/sieve.hpp"

namespace {

// The bytes malloc has given out and not yet taken back, where the C library says.
std::size_t allocated() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

primes::SieveSizes sizes_of(std::int64_t which) {
  switch (which) {
    case 0:
      return primes::sieve_sizes_for(primes::machine_cache_sizes());
    case 1:
      return primes::sieve_sizes_for({32 * 1024, 256 * 1024});
    case 2:
      return primes::sieve_sizes_for({16 * 1024, 128 * 1024});
    default:
      return primes::SieveSizes::for_segment(512 * 1024);
  }
}

void SieveSegments(benchmark::State& state) {
  const auto last = static_cast<std::uint64_t>(state.range(0));
  const primes::SieveSizes sizes = sizes_of(state.range(1));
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
    ->ArgsProduct({{1'000'000, 100'000'000, 2'147'483'520, 10'000'000'000}, {0, 1, 2, 3}})
    ->Args({100'000'000'000, 0})
    ->Unit(benchmark::kMillisecond);

// The sieve alone on C threads (the second argument), each taking the next segment nobody has
// started, as a team's threads do, and so jumping its primes across the others' segments before
// each of its own, into its two bitmaps in turn: the sieve's part of a listing on C cores. Run it
// pinned to C cores (taskset). Into one bitmap each, reused for every segment, 4 threads up to
// 10^10 took 1.27x the time (medians of 8 interleaved runs; one thread alone, 1.00x); with every
// C-th segment given to each thread up front, 15 threads up to 10^11 waited on the one that the
// machine's other work held back longest (1.61 s against 1.44 s, medians of 6 runs minutes apart).
// With a quarter of the range each, one after another, and so no jumps at all, 4 threads up to
// 10^11 took no less time (1.02-1.12x, 3 runs in turns, commit cdff016). Much of what 4 threads
// lost was where their memory came from: each thread's sieve and bitmaps made in that thread took
// 1.12-1.23x the processor time of 4 processes sieving the same quarters (8 to 10 rounds up to
// 4*10^9 and 3*10^10), and 1.15x and 1.10x the time of the same made on the calling thread before
// any starts (8 and 4 rounds up to 10^10 and 10^11, parent d0de00d). A team makes them there, and
// so does this benchmark.
void SieveInTurns(benchmark::State& state) {
  const auto last = static_cast<std::uint64_t>(state.range(0));
  const auto threads = static_cast<std::uint64_t>(state.range(1));
  const primes::SieveSizes sizes = sizes_of(0);
  const std::uint64_t segment = sizes.segment_bytes;
  for (auto _ : state) {
    // Each thread's sieve and bitmaps, made on this thread before any starts, as a team makes them.
    std::vector<std::unique_ptr<primes::Sieve>> sieves;
    std::vector<std::vector<std::uint8_t>> bitmaps;
    for (std::uint64_t t = 0; t < threads; ++t) {
      sieves.push_back(std::make_unique<primes::Sieve>(last, sizes, (threads - 1) * segment));
      bitmaps.emplace_back(segment + 8);
      bitmaps.emplace_back(segment + 8);
    }
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> team;
    for (std::uint64_t t = 0; t < threads; ++t) {
      team.emplace_back([&, t] {
        std::size_t turn = 0;
        for (std::uint64_t first; (first = next.fetch_add(segment)) <= last / 30;) {
          std::uint8_t* bits = bitmaps[2 * t + turn++ % 2].data();
          benchmark::DoNotOptimize(sieves[t]->sieve(first, bits).data());
        }
      });
    }
    for (std::thread& thread : team) thread.join();
  }
}
BENCHMARK(SieveInTurns)
    ->Args({10'000'000'000, 4})
    ->Args({100'000'000'000, 2})
    ->Args({100'000'000'000, 4})
    ->Args({100'000'000'000, 15})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The last 64 segments up to a bound, with this machine's sizes: the cost of a segment where every
// sieving prime up to the bound's square root takes part, in runs short enough to repeat.
void LastSegments(benchmark::State& state) {
  const auto last = static_cast<std::uint64_t>(state.range(0));
  const primes::SieveSizes sizes = sizes_of(state.range(1));
  const std::uint64_t segment = sizes.segment_bytes;
  const std::uint64_t first = last / 30 / segment * segment - 63 * segment;
  for (auto _ : state) {
    primes::Sieve sieve(last, sizes);
    for (std::uint64_t s = 0; s < 64; ++s) {
      benchmark::DoNotOptimize(sieve.sieve(first + s * segment).data());
    }
  }
}
BENCHMARK(LastSegments)
    ->ArgsProduct({{10'000'000'000, 100'000'000'000, 1'000'000'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// A few runs of segments far out, where nearly all sieving primes are large, with a jump between
// runs as a thread of a team makes: time per segment, and the memory the sieve holds after the
// last run against its footprint_bytes.
void FarSegments(benchmark::State& state) {
  const auto last = static_cast<std::uint64_t>(state.range(0));
  const primes::SieveSizes sizes = primes::sieve_sizes_for(primes::machine_cache_sizes());
  const std::uint64_t segment = sizes.segment_bytes;
  const std::uint64_t first = last / 30 / segment * segment - 40 * segment;
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = allocated();
    primes::Sieve sieve(last, sizes, 3 * segment);
    for (std::uint64_t run = 0; run < 4; ++run) {
      for (std::uint64_t s = 0; s < 2; ++s) {
        benchmark::DoNotOptimize(sieve.sieve(first + (5 * run + s) * segment).data());
      }
    }
    held = allocated() - before;
  }
  state.counters["MiB held"] = static_cast<double>(held) / (1 << 20);
  state.counters["MiB footprint"] =
      static_cast<double>(primes::Sieve::footprint_bytes(last, sizes)) / (1 << 20);
}
BENCHMARK(FarSegments)
    ->Arg(1'000'000'000'000'000)
    ->Arg(10'000'000'000'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
