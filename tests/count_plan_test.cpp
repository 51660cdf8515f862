// SPDX-License-Identifier: MIT
// How many threads a run is given.

#include "plan/count_plan.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "system/cgroup_folders.h"
#include "system/cpu_quota.h"
#include "system/memory_limit.h"
#include "system/platform.h"

namespace haufzahl {
namespace {

// The fallback of 5 equals none of the accepted values, so a row that expects 5 proves the text
// was refused. Refused are a missing or empty text, zero, a sign, a leading space, trailing
// letters, anything above 64, and a number too long for an integer type. Leading zeros are
// allowed.
TEST(Threads, ThreadCountIsAWholeNumberFromOneToTheMost) {
  constexpr std::size_t fallback = 5;
  const struct {
    const char* value;
    std::size_t threads;
  } cases[] = {{nullptr, fallback},
               {"", fallback},
               {"0", fallback},
               {"-2", fallback},
               {"+3", fallback},
               {"abc", fallback},
               {"4x", fallback},
               {" 4", fallback},
               {"65", fallback},
               {"99999999999999999999999", fallback},
               {"1", 1},
               {"007", 7},
               {"64", 64}};
  for (const auto& c : cases) {
    // An unset value is a null pointer, which must not be streamed as text, so the message names
    // it instead.
    EXPECT_EQ(threads_asked(c.value, fallback), c.threads)
        << (c.value != nullptr ? c.value : "unset");
  }
}

#if defined(_WIN32)
TEST(Threads, DefaultThreadsFollowTheAffinityMask) {
  const HANDLE self = ::GetCurrentProcess();
  DWORD_PTR saved = 0;
  DWORD_PTR system = 0;
  ASSERT_NE(::GetProcessAffinityMask(self, &saved, &system), 0);
  // The lowest CPU of the mask alone.
  ASSERT_NE(::SetProcessAffinityMask(self, saved & (~saved + 1)), 0);
  // The mask set above keeps the lowest set bit: 0b1100 and its two's complement share only
  // 0b0100. This check is an EXPECT, so a failure still lets the next line restore the process's
  // mask for the tests that follow.
  EXPECT_EQ(default_threads(), 1U);
  ASSERT_NE(::SetProcessAffinityMask(self, saved), 0);
  EXPECT_GE(default_threads(), 1U);
  // The mask's CPU count is an upper bound, so a default below it passes too.
  EXPECT_LE(default_threads(), static_cast<std::size_t>(std::popcount(std::uint64_t{saved})));
}
#else
TEST(Threads, DefaultThreadsFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Copies the first allowed CPU and stops, so the set holds one CPU that the process may really
  // use; CPU 0 could be outside the mask.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // Must not end the test on failure, because the saved mask is put back only after it.
  EXPECT_EQ(default_threads(), 1U);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_GE(default_threads(), 1U);
  EXPECT_LE(default_threads(), static_cast<std::size_t>(CPU_COUNT(&saved)));
}
#endif

// A pipe's two ends, for a source whose size shows only by reading it.
bool make_pipe(int (&ends)[2]) {
#if defined(_WIN32)
  // Binary mode keeps the runtime from translating line ends in what passes through.
  return ::_pipe(ends, 4096, _O_BINARY) == 0;
#else
  return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

// A folder of its own under the test's temporary folder, removed after.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs that share a temporary folder apart. Should the name exist
    // already, create_directory returns false and the test stops before its body.
    dir_ = ::testing::TempDir() + "haufzahl-engine-" + std::to_string(std::random_device()());
    ASSERT_TRUE(std::filesystem::create_directory(dir_)) << dir_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces the file's former text, which lets table rows reuse one name. The temporary stream is
  // closed at the end of the statement, so the text can be read at once. Folders within the name
  // must exist beforehand.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name) << text;
  }

  std::string dir_;
};

using CpuQuota = TempFolder;

// Each row is written in both layouts, v2 with quota and period in one file and v1 with a file for
// each, and both must agree. Zero stands for no quota, also when files are empty or missing. A
// quota of 150000 in a period of 100000 is 1.5 CPUs and gives 2; half a CPU gives 1.
TEST_F(CpuQuota, IsWholeCpusRoundedUp) {
  const struct {
    const char* v2_max;
    const char* v1_quota;
    const char* v1_period;
    std::size_t cpus;
  } cases[] = {{"max 100000\n", "-1\n", "100000\n", 0},
               {"200000 100000\n", "200000\n", "100000\n", 2},
               {"150000 100000\n", "150000\n", "100000\n", 2},
               {"50000 100000\n", "50000\n", "100000\n", 1},
               {"", "", "", 0},
               {"1600000 100000\n", "1600000\n", "100000\n", 16}};
  for (const auto& c : cases) {
    write("cpu.max", c.v2_max);
    write("cpu.cfs_quota_us", c.v1_quota);
    write("cpu.cfs_period_us", c.v1_period);
    EXPECT_EQ(cpu_quota_v2(dir_), c.cpus) << c.v2_max;
    EXPECT_EQ(cpu_quota_v1(dir_), c.cpus) << c.v1_quota;
  }
  EXPECT_EQ(cpu_quota_v2(dir_ + "/missing"), 0U);
  EXPECT_EQ(cpu_quota_v1(dir_ + "/missing"), 0U);
}

TEST_F(CpuQuota, IsFoundThroughEachMountThatShowsTheProcesssCgroup) {
  // A subfolder of the hierarchy bound first, at a place of its own, whose
  // root does not lead to the process's cgroup; the whole hierarchy after.
  std::filesystem::create_directories(dir_ + "/whole/app/job");
  std::filesystem::create_directories(dir_ + "/bound");
  // The quota sits on the parent while the process's own cgroup has none, so the answer of 2 comes
  // only from looking upwards as well.
  write("whole/app/cpu.max", "200000 100000\n");
  write("whole/app/job/cpu.max", "max 100000\n");
  std::istringstream mountinfo("30 25 0:26 /other " + dir_ +
                               "/bound rw,relatime - cgroup2 cgroup2 rw\n"
                               "31 25 0:26 / " +
                               dir_ + "/whole rw,relatime - cgroup2 cgroup2 rw\n");
  std::istringstream cgroups("0::/app/job\n");
  EXPECT_EQ(cpu_quota(find_cgroup_folders(mountinfo, cgroups, "cpu")), 2U);
}

TEST(CgroupFolders, AreTheProcesssCgroupAndThoseAboveItInEachMountThatShowsIt) {
  // Mount 25 shows /job as its root, so /job/step appears there as "step" below the mount point,
  // whose \040 is an escaped space. Root /jo begins the same text as /job/step but is no parent
  // folder of it, so mount 26 must add nothing.
  const std::string mountinfo =
      "24 1 0:21 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "25 1 0:21 /job /srv/job\\040box rw - cgroup2 cgroup2 rw\n"
      "26 1 0:21 /jo /srv/jo rw - cgroup2 cgroup2 rw\n"
      "27 1 0:22 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
      "28 1 0:23 /box /mem rw - cgroup cgroup rw,memory\n"
      "29 1 0:24 / /tmp rw - tmpfs tmpfs rw\n";
  const std::string cgroups = "4:memory:/box/run\n2:cpu,cpuacct:/\n0::/job/step\n";
  // Order counts in these lists: innermost folder first up to the mount point, one mount after
  // another. The v2 list is the same for both controllers, while v1 depends on which mount carries
  // the controller.
  const struct {
    const char* controller;
    cgroup_folders folders;
  } cases[] = {
      {"cpu",
       {{"/sys/fs/cgroup/job/step", "/sys/fs/cgroup/job", "/sys/fs/cgroup", "/srv/job box/step",
         "/srv/job box"},
        {"/sys/fs/cgroup/cpu,cpuacct"}}},
      {"memory",
       {{"/sys/fs/cgroup/job/step", "/sys/fs/cgroup/job", "/sys/fs/cgroup", "/srv/job box/step",
         "/srv/job box"},
        {"/mem/run", "/mem"}}},
  };
  for (const auto& c : cases) {
    // Reading uses a stream up, so each case gets fresh ones.
    std::istringstream mounts(mountinfo);
    std::istringstream groups(cgroups);
    const cgroup_folders found = find_cgroup_folders(mounts, groups, c.controller);
    EXPECT_EQ(found.v2, c.folders.v2) << c.controller;
    EXPECT_EQ(found.v1, c.folders.v1) << c.controller;
  }
}

using MemoryRoom = TempFolder;

// With a limit of 256 MiB, 16 MiB used and 8 MiB of that inactive file cache, 8 MiB are held and
// 248 remain. Cache larger than usage counts as nothing held, and usage above the limit leaves 0;
// neither may wrap round. The huge second limit is how v1 shows that none is set.
TEST_F(MemoryRoom, IsTheLimitLessWhatIsHeldBesideTheCacheThatCanBeDropped) {
  const std::uint64_t mib = std::uint64_t{1} << 20U;
  const struct {
    const char* limit;
    const char* usage;
    const char* inactive_file;
    std::uint64_t room;
  } cases[] = {{"max\n", "1048576\n", "0", no_memory_limit},
               {"9223372036854771712\n", "1048576\n", "0", no_memory_limit},
               {"268435456\n", "16777216\n", "8388608", 248 * mib},
               {"268435456\n", "", "0", 256 * mib},
               {"268435456\n", "4194304\n", "8388608", 256 * mib},
               {"268435456\n", "300000000\n", "0", 0}};
  for (const auto& c : cases) {
    write("memory.max", c.limit);
    write("memory.limit_in_bytes", c.limit);
    write("memory.current", c.usage);
    write("memory.usage_in_bytes", c.usage);
    // Both spellings of the key carry the same number, so one file serves both layouts.
    write("memory.stat", std::string("anon 4096\ninactive_file ") + c.inactive_file +
                             "\ntotal_inactive_file " + c.inactive_file + "\n");
    EXPECT_EQ(memory_room_v2(dir_), c.room) << c.limit << c.usage;
    EXPECT_EQ(memory_room_v1(dir_), c.room) << c.limit << c.usage;
  }
  EXPECT_EQ(memory_room_v2(dir_ + "/missing"), no_memory_limit);
  // The tightest folder on the way up to the mount counts.
  std::filesystem::create_directory(dir_ + "/job");
  // The inner folder has no limit, so the 100 MiB of its parent decide.
  write("job/memory.max", "max\n");
  write("memory.max", "104857600\n");
  write("memory.current", "0\n");
  EXPECT_EQ(memory_room({{dir_ + "/job", dir_}, {}}), 100 * mib);
}

TEST(MemoryLimit, LeavesEachOfTwoLongLinesHalfOfWhatTheRestOfARunLeaves) {
  const std::uint64_t mib = std::uint64_t{1} << 20U;
  EXPECT_GE(largest_buffer_for(no_memory_limit), std::size_t{1} << 62U);
  // The figures fit setting aside 32 MiB, or half the room if that is less, and halving the rest:
  // (256 - 32) / 2 = 112, and 20 MiB leaves 10, hence 5.
  EXPECT_EQ(largest_buffer_for(256 * mib), 112 * mib);
  EXPECT_EQ(largest_buffer_for(64 * mib), 16 * mib);
  EXPECT_EQ(largest_buffer_for(20 * mib), 5 * mib);
  EXPECT_EQ(largest_buffer_for(0), 0U);
}

using CountPlan = TempFolder;

// The rows fit one thread for each full 4 MiB, at least one and at most as many as asked: 100 MiB
// allows 25, and one byte short of 8 MiB still gives 1. Offsets are used just when there is more
// than one thread. Asking for 0 means the default count.
TEST_F(CountPlan, GivesAFileAThreadForEachShareAndAPipeAllItAsks) {
  const std::size_t mib = std::size_t{1} << 20U;
  const std::size_t cpus = default_threads();
  const struct {
    std::size_t size;  // of a sparse file
    std::size_t asked;
    count_plan plan;
  } cases[] = {
      {0, 8, {1, false}},           {7 * mib, 8, {1, false}},
      {8 * mib - 1, 8, {1, false}}, {8 * mib, 8, {2, true}},
      {100 * mib, 8, {8, true}},    {100 * mib, 64, {25, true}},
      {100 * mib, 1, {1, false}},   {100 * mib, 0, {std::min<std::size_t>(cpus, 25), cpus > 1}},
      {12 * mib, 3, {3, true}},
  };
  for (const auto& c : cases) {
    const std::string file = dir_ + "/sparse";
    std::ofstream(file).close();
    // Growing the file sets its size without writing the data.
    std::filesystem::resize_file(file, c.size);
    const int fd = platform::open_for_reading(file.c_str());
    ASSERT_GE(fd, 0);
    const count_plan plan = plan_count(fd, c.asked);
    EXPECT_EQ(plan.threads, c.plan.threads) << c.size << " bytes, " << c.asked << " asked";
    EXPECT_EQ(plan.at_offsets, c.plan.at_offsets) << c.size << " bytes, " << c.asked << " asked";
    platform::close(fd);
  }
  int pipe_ends[2];
  ASSERT_TRUE(make_pipe(pipe_ends));
  // Nothing is ever written to the pipe and its write end stays open, so a plan that tried to read
  // from it would block here.
  for (const std::size_t asked : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
    const count_plan plan = plan_count(pipe_ends[0], asked);
    EXPECT_EQ(plan.threads, asked);
    EXPECT_FALSE(plan.at_offsets);
  }
  EXPECT_EQ(plan_count(pipe_ends[0], 0).threads, cpus);
  platform::close(pipe_ends[0]);
  platform::close(pipe_ends[1]);
}

}  // namespace
}  // namespace haufzahl
