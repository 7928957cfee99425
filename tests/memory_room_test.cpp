#include "machine/memory_room.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace primes {
namespace {

constexpr std::uint64_t unlimited = MemoryRoom::unlimited;
constexpr std::uint64_t mib = 1 << 20;

TEST(MemoryRoom, ReadsLimitsAsControlGroupsWriteThem) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"12582912\n", 12 * mib},
      {" 4096 ", 4096},
      {"0\n", 0},
      {"max\n", unlimited},                  // version 2: no limit
      {"9223372036854771712\n", unlimited},  // version 1: no limit
      {"", unlimited},
      {"12M\n", unlimited},
      {"-1\n", unlimited},
  };
  for (const auto& [text, limit] : cases) EXPECT_EQ(parse_memory_limit(text), limit) << text;
}

// A control group tree in a scratch folder, laid out as /sys/fs/cgroup is.
class Cgroups : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_dir("cgroup_test.");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
    std::ofstream(root_ + path) << text;
  }

  std::string root_;
};

TEST_F(Cgroups, Version2TakesTheLeastRoomUpTheTree) {
  write("/cgroup.controllers", "cpu memory\n");
  write("/user/session/memory.max", "16777216\n");
  write("/user/session/memory.current", "4194304\n");
  EXPECT_EQ(cgroup_room("0::/user/session\n", root_), 12 * mib);
  // A group above with less room left sets the room.
  write("/user/memory.max", "10485760\n");
  write("/user/memory.current", "9437184\n");
  EXPECT_EQ(cgroup_room("0::/user/session\n", root_), 1 * mib);
  // A group that uses more than its limit has none.
  write("/user/memory.current", "20971520\n");
  EXPECT_EQ(cgroup_room("0::/user/session\n", root_), 0u);
}

TEST_F(Cgroups, Version2WithoutALimitHasNone) {
  write("/a/memory.max", "max\n");
  write("/a/memory.current", "4194304\n");
  EXPECT_EQ(cgroup_room("0::/a\n", root_), unlimited);
  // A container sees its own group as the root.
  write("/memory.max", "33554432\n");
  write("/memory.current", "1048576\n");
  EXPECT_EQ(cgroup_room("0::/\n", root_), 31 * mib);
}

TEST_F(Cgroups, Version2BesideVersion1IsUnderUnified) {
  write("/unified/app/memory.max", "8388608\n");
  write("/unified/app/memory.current", "0\n");
  EXPECT_EQ(cgroup_room("0::/app\n", root_), 8 * mib);
}

TEST_F(Cgroups, Version1ReadsTheMemoryControllersHierarchy) {
  const std::string self = "9:name=systemd:/\n5:cpu,cpuacct:/x\n4:memory:/x/y\n0::/\n";
  write("/memory/x/y/memory.limit_in_bytes", "9223372036854771712\n");
  write("/memory/x/y/memory.usage_in_bytes", "1048576\n");
  EXPECT_EQ(cgroup_room(self, root_), unlimited);
  write("/memory/x/memory.limit_in_bytes", "20971520\n");
  write("/memory/x/memory.usage_in_bytes", "5242880\n");
  EXPECT_EQ(cgroup_room(self, root_), 15 * mib);
  // The memory controller may share a hierarchy with others.
  EXPECT_EQ(cgroup_room("3:cpu,memory:/x/y\n", root_), 15 * mib);
  // A group of some other controller sets no memory limit.
  EXPECT_EQ(cgroup_room("5:cpu,cpuacct:/x/y\n", root_), unlimited);
}

TEST_F(Cgroups, MissingOrUnreadableFilesSetNoLimit) {
  EXPECT_EQ(cgroup_room("", root_), unlimited);
  EXPECT_EQ(cgroup_room("garbage\n", root_), unlimited);
  EXPECT_EQ(cgroup_room("0::/nowhere\n4:memory:/nowhere\n", root_), unlimited);
  // A limit without its usage counts as nothing used.
  write("/memory/z/memory.limit_in_bytes", "4194304\n");
  EXPECT_EQ(cgroup_room("4:memory:/z\n", root_), 4 * mib);
}

TEST(MemoryRoom, AJobObjectsCapsLeaveTheirRoomLessWhatTheProcessCommitted) {
  struct Case {
    const char* what;
    JobLimits job;
    std::uint64_t room;
  };
  const Case cases[] = {
      {"no caps", {false, 0, false, 0, 5 * mib}, unlimited},
      {"the process's cap", {true, 64 * mib, false, 0, 5 * mib}, 59 * mib},
      {"the job's cap", {false, 0, true, 32 * mib, 5 * mib}, 27 * mib},
      {"the smaller of both", {true, 64 * mib, true, 32 * mib, 5 * mib}, 27 * mib},
      {"a cap's value without its flag", {false, 16 * mib, false, 8 * mib, 0}, unlimited},
      {"committed past the cap", {true, 4 * mib, false, 0, 5 * mib}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(job_room(c.job), c.room) << c.what;
}

#if defined(_WIN32)
// The process joins a job that caps its commit, as a service manager or a container would put
// it in one: the room is then that cap, less what it has committed. (Each test runs as a process
// of its own under CTest, so the cap ends with this test.)
TEST(MemoryRoom, ReadsTheCapOfTheJobItRunsIn) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limits.ProcessMemoryLimit = 1024 * mib;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept{};
  ASSERT_TRUE(QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &kept, sizeof kept,
                                        nullptr));
  if (!(kept.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)) {
    GTEST_SKIP() << "jobs here keep no memory cap (Wine 8 drops it)";
  }
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  const MemoryRoom room = memory_room();
  EXPECT_LT(room.address_space, 1024 * mib);
  EXPECT_GT(room.address_space, 512 * mib);
  EXPECT_EQ(room.resident, unlimited);
}
#endif

}  // namespace
}  // namespace primes
