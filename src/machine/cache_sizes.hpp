// How much data cache one core has: what the sieve sizes its segment and blocks by.
#pragma once

#include <cstddef>
#include <string>

namespace primes {

// The level 1 data cache and the level 2 cache of one processor, in bytes, each its share when
// several processors use the same cache.
struct CacheSizes {
  std::size_t l1d_bytes;
  std::size_t l2_bytes;

  bool operator==(const CacheSizes&) const = default;
};

// What the caches are taken to be when the system says nothing (some containers, qemu-user): the
// sizes the sieve was first tuned for, a common pair on x86 and ARM cores alike.
inline constexpr CacheSizes fallback_cache_sizes{32 * 1024, 512 * 1024};

// What sysconf() says of the two caches, in bytes; 0 or less where it says nothing.
struct SysconfCaches {
  long l1d_bytes;
  long l2_bytes;
};

// The caches of the first processor, as the directory `cache_dir` describes them in the layout
// of /sys/devices/system/cpu/cpu0/cache (index*/level, type, size and shared_cpu_list), else as
// `reported` says, else fallback_cache_sizes, for each cache on its own. The level 2 cache is never
// taken to be smaller than the level 1 one.
CacheSizes read_cache_sizes(const std::string& cache_dir, SysconfCaches reported);

// The caches of this machine: read_cache_sizes of the system's own directory and sysconf().
CacheSizes machine_cache_sizes();

}  // namespace primes
