// SPDX-License-Identifier: MIT
// Finds how many threads the process can start now, so that the thread
// library, which ends the process when it cannot start one, is never
// asked for more than it can have.
#pragma once

#include <cstddef>

namespace haufzahl {

// The most threads one probe tries.
inline constexpr std::size_t most_probed_threads = 64;

// Starts threads with stacks of `stack_size` bytes, all alive at once,
// until there are `wanted` with the calling one (at most
// most_probed_threads) or one cannot be started, then ends them and waits
// until the kernel has let them go. Returns how many there were, the
// calling thread included: what limits on processes (RLIMIT_NPROC, a
// cgroup's pids.max) and on memory leave room for now.
std::size_t threads_that_start(std::size_t wanted, std::size_t stack_size);

}  // namespace haufzahl
