// SPDX-License-Identifier: MIT
// How many threads a run is given.

#include "engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "cpu_quota.h"

namespace haufzahl {
namespace {

// Checks how many threads a run gets, from the text of a request down to the plan for an open
// descriptor. The request parser and the default count are tested on their own first, then the CPU
// quota readers against files written to a temporary folder. The plan tests come last and build on
// the default, which stands in when zero threads are asked. The affinity test changes the mask of
// the thread that runs the tests, so it has to put it back before later tests ask for the default.
TEST(Engine, ThreadCountIsAWholeNumberFromOneToTheMost) {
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
    EXPECT_EQ(threads_asked(c.value, fallback), c.threads)
        << (c.value != nullptr ? c.value : "unset");
  }
}

TEST(Engine, DefaultThreadsFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // The CPU is picked from the saved mask, since a fixed number such as 0 may lie outside what
  // this process may use, and the call below would then fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // An EXPECT, so that a wrong count still reaches the line that restores the mask.
  EXPECT_EQ(default_threads(), 1U);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_GE(default_threads(), 1U);
  EXPECT_LE(default_threads(), static_cast<std::size_t>(CPU_COUNT(&saved)));
}

// A folder of its own under the test's temporary folder, removed after.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the six X in place, so it needs a writable string, and the name is kept
    // only afterwards.
    std::string pattern = ::testing::TempDir() + "haufzahl-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is on file before a
  // reader opens it. Each write replaces the previous case's text.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name) << text;
  }

  std::string dir_;
};

using CpuQuota = TempFolder;

// Each row states one quota in both layouts: v2 holds quota and period in one file, v1 in two.
// 150000 / 100000 is 1.5 and gives 2 CPUs; no limit, or empty files, give 0.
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

using EnginePlan = TempFolder;

// The sizes show a share of 4 MiB: 8 MiB gives two threads, one byte less gives one, and 100 MiB
// gives at most 25 even where 64 are asked. A plan of one thread doesn't read at offsets.
TEST_F(EnginePlan, GivesAFileAThreadForEachShareAndAPipeAllItAsks) {
  const std::size_t mib = std::size_t{1} << 20U;
  const std::size_t cpus = default_threads();
  const struct {
    std::size_t size;  // of a sparse file
    std::size_t asked;
    engine_plan plan;
  } cases[] = {
      {0, 8, {1, false}},           {7 * mib, 8, {1, false}},
      {8 * mib - 1, 8, {1, false}}, {8 * mib, 8, {2, true}},
      {100 * mib, 8, {8, true}},    {100 * mib, 64, {25, true}},
      {100 * mib, 1, {1, false}},   {100 * mib, 0, {std::min<std::size_t>(cpus, 25), cpus > 1}},
      {12 * mib, 3, {3, true}},
  };
  for (const auto& c : cases) {
    const std::string file = dir_ + "/sparse";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the emptied file leaves a hole, so 100 MiB cost no writing.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
    const engine_plan plan = plan_engine(fd, c.asked);
    EXPECT_EQ(plan.threads, c.plan.threads) << c.size << " bytes, " << c.asked << " asked";
    EXPECT_EQ(plan.at_offsets, c.plan.at_offsets) << c.size << " bytes, " << c.asked << " asked";
    ::close(fd);
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  // A pipe has no size to share out and can't be read at offsets, so the number asked stands as it
  // is.
  for (const std::size_t asked : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
    const engine_plan plan = plan_engine(pipe_ends[0], asked);
    EXPECT_EQ(plan.threads, asked);
    EXPECT_FALSE(plan.at_offsets);
  }
  EXPECT_EQ(plan_engine(pipe_ends[0], 0).threads, cpus);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace haufzahl
