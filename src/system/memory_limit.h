// SPDX-License-Identifier: MIT
// Finds once, while the process may still read /proc, how much more memory
// its limits let it take (on address space, on data, and its control
// groups'), so that a buffer about to grow past its share of that fails
// with std::bad_alloc instead of Linux ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/cgroup_folders.h"

namespace haufzahl {

inline constexpr std::uint64_t no_memory_limit = UINT64_MAX;

// What the cgroup v2 folder `dir` lets its processes take beyond what they
// hold: memory.max less memory.current, where the file cache that could
// be dropped (inactive_file in memory.stat) does not count as held;
// no_memory_limit where it sets no limit.
std::uint64_t memory_room_v2(const std::string& dir);

// The same for a folder of the cgroup v1 memory controller, from its
// memory.limit_in_bytes, memory.usage_in_bytes and memory.stat.
std::uint64_t memory_room_v1(const std::string& dir);

// The least room that the folders leave, or no_memory_limit.
std::uint64_t memory_room(const cgroup_folders& folders);

// The least room that the process's limits leave it: RLIMIT_AS,
// RLIMIT_DATA and its cgroups' memory limits; no_memory_limit on Windows.
// memory_limit_posix.cpp and memory_limit_windows.cpp define it.
std::uint64_t process_memory_room();

// The most bytes one growing buffer may hold when the process may take
// `room` bytes more.
std::size_t largest_buffer_for(std::uint64_t room);

// Reads process_memory_room() for largest_buffer(). Called before the
// sandbox goes on, which keeps /proc and the cgroup files closed.
// Returns the room it found, process_memory_room().
std::uint64_t read_memory_limit();

// The most bytes one growing buffer may hold: no bound to speak of until
// read_memory_limit() has read the limits.
std::size_t largest_buffer();

}  // namespace haufzahl
