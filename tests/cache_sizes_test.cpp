/*
 * Writes small imitations of sysfs cache directories to disk and checks what sizes the reader
 * makes of them, together with the sysconf figures passed beside them. Each table row becomes a
 * temporary directory that lives just long enough for one read. A last test asks the real machine,
 * where only bounds can be checked.
 */
#include "machine/cache_sizes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace primes {
namespace {

// One index* directory of sysfs; an empty field is a file left out.
struct Index {
  std::string level, type, size, shared;
};

// A cache directory in the layout of sysfs, made afresh in a temporary folder.
class CacheDir {
 public:
  // Directories are numbered in the order of `indexes`, so the first entry becomes index0.
  explicit CacheDir(const std::vector<Index>& indexes) {
    dir_ = testing::make_scratch_dir("caches");
    for (std::size_t n = 0; n < indexes.size(); ++n) {
      const auto index = dir_ / ("index" + std::to_string(n));
      std::filesystem::create_directory(index);
      const auto put = [&](const char* name, const std::string& value) {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before anything reads it.
        if (!value.empty()) std::ofstream(index / name) << value << '\n';
      };
      put("level", indexes[n].level);
      put("type", indexes[n].type);
      put("size", indexes[n].size);
      put("shared_cpu_list", indexes[n].shared);
    }
  }
  // Removes the whole tree, so a copy of this object would lose its files when either one is
  // destroyed.
  ~CacheDir() { std::filesystem::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

const Index epyc_l1d{"1", "Data", "48K", "0"};
const Index epyc_l1i{"1", "Instruction", "32K", "0"};
const Index epyc_l2{"2", "Unified", "1024K", "0"};
// Shared by fifteen processors; the first case expects it and the instruction cache to leave the
// answer unchanged.
const Index epyc_l3{"3", "Unified", "32768K", "0-14"};

TEST(CacheSizes, ReadsSysfsThenSysconfThenFallsBack) {
  struct Case {
    const char* what;
    std::vector<Index> sysfs;
    // Level 1 data, then level 2, in bytes; 0 or -1 means no answer.
    SysconfCaches reported;
    // One processor's share, not the whole cache: 2048K shared by "0-3" is 2048 / 4 = 512K, and
    // 32K shared by "0,8" is 16K.
    CacheSizes expected;
  };
  // Each level falls back by itself: with no level 2 anywhere, the 48K level 1 is kept and only
  // level 2 takes its fallback.
  const Case cases[] = {
      {"this machine", {epyc_l1d, epyc_l1i, epyc_l2, epyc_l3}, {0, 0}, {48 << 10, 1 << 20}},
      {"sysfs wins over sysconf",
       {epyc_l1d, epyc_l1i, epyc_l2},
       {32 << 10, 512 << 10},
       {48 << 10, 1 << 20}},
      {"nothing at all", {}, {0, 0}, fallback_cache_sizes},
      {"sysconf alone", {}, {32 << 10, 512 << 10}, {32 << 10, 512 << 10}},
      {"sysconf says -1 and 0", {}, {-1, 0}, fallback_cache_sizes},
      {"sizes of zero",
       {{"1", "Data", "0K", "0"}, {"2", "Unified", "0", "0"}},
       {0, 0},
       fallback_cache_sizes},
      {"size unreadable",
       {{"1", "Data", "big", "0"}, {"2", "Unified", "", "0"}},
       {0, 0},
       fallback_cache_sizes},
      {"zero in sysfs, sysconf answers",
       {{"1", "Data", "0K", "0"}, epyc_l2},
       {64 << 10, 0},
       {64 << 10, 1 << 20}},
      {"odd sizes, in bytes and megabytes",
       {{"1", "Data", "49152", "0"}, {"2", "Unified", "1M", "0"}},
       {0, 0},
       {48 << 10, 1 << 20}},
      {"Intel's 1.25 MiB level 2",
       {epyc_l1d, {"2", "Unified", "1280K", "0"}},
       {0, 0},
       {48 << 10, 1280 << 10}},
      {"level 2 shared by a cluster of four",
       {{"1", "Data", "32K", "0"}, {"2", "Unified", "2048K", "0-3"}},
       {0, 0},
       {32 << 10, 512 << 10}},
      {"shared by two threads of a core",
       {{"1", "Data", "32K", "0,8"}, {"2", "Unified", "1024K", "0,8"}},
       {0, 0},
       {16 << 10, 512 << 10}},
      {"shared list unreadable counts as one",
       {{"1", "Data", "32K", "x"}, {"2", "Unified", "256K", ""}},
       {0, 0},
       {32 << 10, 256 << 10}},
      {"no level 2, level 1 from sysfs", {epyc_l1d, epyc_l1i}, {0, 0}, {48 << 10, 512 << 10}},
      {"level 1 only an instruction cache", {epyc_l1i, epyc_l2}, {0, 0}, {32 << 10, 1 << 20}},
      {"level 2 smaller than level 1 is raised to it",
       {{"1", "Data", "64K", "0"}, {"2", "Unified", "16K", "0"}},
       {0, 0},
       {64 << 10, 64 << 10}},
      {"a few bytes is no cache", {{"1", "Data", "512", "0"}}, {100, 0}, fallback_cache_sizes},
      {"sizes past any machine's",
       {{"1", "Data", "99999999999G", "0"}, {"2", "Unified", "1099511627777", "0"}},
       {0, 0},
       fallback_cache_sizes},
  };
  for (const Case& c : cases) {
    const CacheDir dir(c.sysfs);
    EXPECT_EQ(read_cache_sizes(dir.path(), c.reported), c.expected) << c.what;
  }
  // A missing directory must give the same answer as an empty one.
  EXPECT_EQ(read_cache_sizes("/nonexistent/cache", {0, 0}), fallback_cache_sizes);
}

TEST(CacheSizes, ThisMachineSaysSomethingSound) {
  const CacheSizes sizes = machine_cache_sizes();
  // The smallest size expected of a real level 1, well above the 512 bytes refused in the table.
  EXPECT_GE(sizes.l1d_bytes, 1024u);
  EXPECT_GE(sizes.l2_bytes, sizes.l1d_bytes);
}

}  // namespace
}  // namespace primes
