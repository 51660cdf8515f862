// SPDX-License-Identifier: MIT
// How many threads a run is given.

#include "engine.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace haufzahl {
namespace {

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
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(default_threads(), 1U);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_GE(default_threads(), 1U);
  EXPECT_LE(default_threads(), static_cast<std::size_t>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace haufzahl
