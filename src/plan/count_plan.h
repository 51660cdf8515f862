// SPDX-License-Identifier: MIT
// Chooses how a source is counted: on the calling thread, or in blocks on
// several threads, and how many.
#pragma once

#include <cstddef>

#include "system/byte_streams.h"

namespace haufzahl {

// The most threads a run can be asked for; asking for more is ignored, and
// the default holds.
inline constexpr std::size_t max_threads = 64;

// Starting a thread costs about as much as counting this many bytes.
inline constexpr std::size_t bytes_per_thread = std::size_t{4} << 20U;

// The threads a run uses by default: one for each CPU the process may run
// on and its control groups' CPU quota lets it use, but no more than
// counting gains from.
std::size_t default_threads();

// The thread count `value` asks for, a whole number from 1 to max_threads;
// any other value (none, empty, 0, negative, text, too large) gives
// `fallback`.
std::size_t threads_asked(const char* value, std::size_t fallback);

// How a source is counted, chosen once it is open.
struct count_plan {
  std::size_t threads = 1;  // 1: on the calling thread, with no thread started
  bool at_offsets = false;  // a regular file, read by the threads at block offsets
};

// The plan for the open source `fd` with up to `threads` threads, or with
// up to default_threads() for 0. A file gets a thread for each
// bytes_per_thread bytes at most, and one too small to share out none; a
// pipe or a device, whose size shows only by reading it, keeps them all
// until count_descriptor() has read its start.
count_plan plan_count(int fd, std::size_t threads);

// Reads how much memory the process may take (see memory_limit.h), and
// loads the parallel engine for a plan on several threads and starts its
// thread library, so that the code it maps, what it reads from /proc and
// the libraries it loads are read now, while the process may still open
// files and map code. No thread is started yet. Returns the plan to count
// by: `plan` with no more threads than that memory fits, or one on the
// calling thread where not even two fit or the parallel engine cannot be
// loaded. A plan on one thread loads nothing.
[[nodiscard]] count_plan prepare_count(count_plan plan);

// Counts the source `fd` into `sink` as `plan` says and flushes the sink.
// A pipe or a device that ends within its first bytes_per_thread bytes is
// counted on the calling thread, and so is every source where the parallel
// engine cannot be had.
void count_descriptor(int fd, byte_sink sink, const count_plan& plan);

}  // namespace haufzahl
