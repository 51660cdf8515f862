// SPDX-License-Identifier: MIT
// Reads the CPU quota that control groups set on the process, so that the
// default thread count fits a container's share of the machine.
#pragma once

#include <cstddef>
#include <string>

#include "system/cgroup_folders.h"

namespace haufzahl {

// The whole CPUs, rounded up, that the cgroup v2 folder `dir` allows its
// processes in its cpu.max, or 0 when it sets no quota.
std::size_t cpu_quota_v2(const std::string& dir);

// The same for a folder of the cgroup v1 cpu controller, from its
// cpu.cfs_quota_us and cpu.cfs_period_us.
std::size_t cpu_quota_v1(const std::string& dir);

// The smallest quota set in `folders`, or 0 when none is set.
std::size_t cpu_quota(const cgroup_folders& folders);

// The smallest quota set on the process's own cgroups, v1 and v2, and on
// those above them up to where they are mounted, or 0 when none is set (as
// on Windows, where a job object's CPU rate limit is not read).
std::size_t process_cpu_quota();

}  // namespace haufzahl
