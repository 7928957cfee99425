// The sizes come from sysfs first: on Linux it names each cache's level, type, size and the
// processors that share it, so a level 2 cache shared by a cluster of cores (as on some ARM and
// Intel efficiency cores) counts for its share per processor. sysconf() is asked next (glibc
// answers on x86 from cpuid, elsewhere often 0), then the fallback. Each value is read once per
// run, so plain file reads serve; any file that is missing or unreadable just means "not said".
// Windows has no sysfs: there GetLogicalProcessorInformationEx describes each cache, with the
// processors that share it, and stands in for sysconf().
#include "machine/cache_sizes.hpp"

#include <unistd.h>

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <vector>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>

namespace primes {
namespace {

std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A size as sysfs writes it: digits and an optional K, M or G; 0 when it is anything else.
std::size_t parse_size(const std::string& text) {
  std::size_t i = 0;
  std::uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > (std::uint64_t{1} << 40)) return 0;
    ++i;
  }
  if (i == 0) return 0;
  unsigned shift = 0;
  if (i < text.size()) {
    switch (text[i]) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        return 0;
    }
    ++i;
  }
  if (i != text.size() || value > (std::numeric_limits<std::size_t>::max() >> shift)) return 0;
  return static_cast<std::size_t>(value << shift);
}

// How many processors a list such as "0-3,8,10-11" names; 0 when it can't be read.
std::size_t count_cpus(const std::string& list) {
  std::size_t count = 0;
  std::size_t i = 0;
  const auto number = [&](std::uint64_t& out) {
    const std::size_t start = i;
    out = 0;
    while (i < list.size() && std::isdigit(static_cast<unsigned char>(list[i])) && out < 1 << 20)
      out = out * 10 + static_cast<unsigned>(list[i++] - '0');
    return i > start;
  };
  while (i < list.size()) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (!number(low)) return 0;
    high = low;
    if (i < list.size() && list[i] == '-') {
      ++i;
      if (!number(high) || high < low) return 0;
    }
    count += static_cast<std::size_t>(high - low + 1);
    if (i < list.size() && list[i++] != ',') return 0;
  }
  return count;
}

// The share of one processor of the cache at `level`, unified or (when `data`) a data cache, from
// sysfs; 0 when none is described.
std::size_t from_sysfs(const std::string& dir, const std::string& level, bool data) {
  for (int index = 0; index < 16; ++index) {
    const std::string base = dir + "/index" + std::to_string(index) + "/";
    const auto found_level = first_line(base + "level");
    const auto type = first_line(base + "type");
    if (!found_level || !type || *found_level != level) continue;
    if (*type != "Unified" && !(data && *type == "Data")) continue;
    const std::size_t size = parse_size(first_line(base + "size").value_or(""));
    if (size == 0) continue;
    const std::size_t sharing = count_cpus(first_line(base + "shared_cpu_list").value_or("0"));
    return size / std::max<std::size_t>(sharing, 1);
  }
  return 0;
}

}  // namespace

CacheSizes read_cache_sizes(const std::string& cache_dir, SysconfCaches reported) {
  // Below 1 KiB a size is no cache the sieve can use, and a report can't be right.
  constexpr std::size_t least = 1024;
  const auto pick = [&](std::size_t sysfs, long sysconf, std::size_t fallback) {
    if (sysfs >= least) return sysfs;
    if (sysconf >= static_cast<long>(least)) return static_cast<std::size_t>(sysconf);
    return fallback;
  };
  CacheSizes sizes{
      pick(from_sysfs(cache_dir, "1", true), reported.l1d_bytes, fallback_cache_sizes.l1d_bytes),
      pick(from_sysfs(cache_dir, "2", false), reported.l2_bytes, fallback_cache_sizes.l2_bytes)};
  sizes.l2_bytes = std::max(sizes.l2_bytes, sizes.l1d_bytes);
  return sizes;
}

#if defined(_WIN32)
namespace {

// The level 1 data and level 2 caches of processor 0 of group 0, each its share per processor,
// as Windows describes them; 0 for each it does not describe.
SysconfCaches windows_caches() {
  SysconfCaches caches{0, 0};
  DWORD bytes = 0;
  GetLogicalProcessorInformationEx(RelationCache, nullptr, &bytes);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return caches;
  std::vector<char> buffer(bytes);
  auto* const first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationCache, first, &bytes)) return caches;
  for (DWORD at = 0; at < bytes;) {
    const auto& entry = *reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(&buffer[at]);
    if (entry.Size == 0) break;
    at += entry.Size;
    if (entry.Relationship != RelationCache) continue;
    const CACHE_RELATIONSHIP& cache = entry.Cache;
    if (cache.GroupMask.Group != 0 || !(cache.GroupMask.Mask & 1)) continue;
    const int sharing =
        std::max(std::popcount(static_cast<std::uint64_t>(cache.GroupMask.Mask)), 1);
    const long share = static_cast<long>(cache.CacheSize / static_cast<unsigned>(sharing));
    if (cache.Level == 1 && (cache.Type == CacheData || cache.Type == CacheUnified)) {
      caches.l1d_bytes = share;
    } else if (cache.Level == 2 && cache.Type == CacheUnified) {
      caches.l2_bytes = share;
    }
  }
  return caches;
}

}  // namespace

// No sysfs directory: an empty one names no files.
CacheSizes machine_cache_sizes() {
  return read_cache_sizes("", windows_caches());
}
#else
CacheSizes machine_cache_sizes() {
  SysconfCaches reported{0, 0};
#if defined(_SC_LEVEL1_DCACHE_SIZE) && defined(_SC_LEVEL2_CACHE_SIZE)
  reported = {sysconf(_SC_LEVEL1_DCACHE_SIZE), sysconf(_SC_LEVEL2_CACHE_SIZE)};
#endif
  return read_cache_sizes("/sys/devices/system/cpu/cpu0/cache", reported);
}
#endif

}  // namespace primes
