// How many of the processors a team may use other processes keep busy, from what the kernel
// counts (busy_elsewhere.cpp says why a team wants to know).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace primes {

// The clock ticks that the processors numbered in `cpus` (in increasing order) spent busy (user,
// nice, system, irq, softirq and steal time), as `proc_stat`, the text of /proc/stat, counts them.
std::uint64_t busy_ticks(std::string_view proc_stat, std::span<const int> cpus);

// What one look saw, in nanoseconds: when, how long the processors were busy since boot, and
// how long this process has run on them.
struct BusySample {
  std::int64_t at = 0;
  std::uint64_t busy = 0;
  std::uint64_t ours = 0;
};

// The processors' worth that other processes kept busy from `before` to `after`; never less
// than 0.
double busy_elsewhere(const BusySample& before, const BusySample& after);

// Reads the processors' busy time at each look and answers for the last 100 ms.
class BusyElsewhere {
 public:
  // Over the processors numbered in `cpus`: on Linux from /proc/stat; elsewhere, and where that
  // can't be read, never known.
  explicit BusyElsewhere(std::vector<int> cpus);
  ~BusyElsewhere();
  BusyElsewhere(const BusyElsewhere&) = delete;
  BusyElsewhere& operator=(const BusyElsewhere&) = delete;

  // The processors' worth that other processes kept busy over the last 100 ms of looks, once
  // they span 50 ms; none before then, or where it can't be known.
  std::optional<double> look();

  // As look(), with a sample taken by the caller (tests).
  std::optional<double> look(const BusySample& now);

 private:
  std::optional<BusySample> sample();

  static constexpr std::int64_t window = 100'000'000;
  static constexpr std::int64_t shortest = 50'000'000;
  const std::vector<int> cpus_;
  int fd_ = -1;
  std::vector<char> text_;  // room for the processors' lines, read at each look
  std::array<BusySample, 32> looks_{};
  std::size_t count_ = 0;  // looks taken, the newest at (count_ - 1) % looks_.size()
};

}  // namespace primes
