// SPDX-License-Identifier: MIT
#include "system/memory_limit.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace haufzahl {

namespace {

// What a run needs beside its long lines' buffers: the blocks in flight
// and their output (about 12 MiB on 16 threads), the output buffer, the
// pages of the stacks and of the code.
constexpr std::uint64_t working_memory = std::uint64_t{32} << 20U;

// v1 shows no limit as 2^63 less a page; no machine has a quarter of that.
constexpr std::uint64_t beyond_any_memory = std::uint64_t{1} << 62U;

// Large enough for any buffer, and twice it still fits a size_t.
constexpr std::size_t unbounded = SIZE_MAX / 2;

std::size_t largest = unbounded;

// The number that `file` starts with, or `otherwise` where it holds none
// ("max") or cannot be read.
std::uint64_t number_in(const std::string& file, std::uint64_t otherwise) {
  std::ifstream in(file);
  std::uint64_t number = 0;
  return in >> number ? number : otherwise;
}

// The value of `key` in a memory.stat file of "key value" lines, or 0.
std::uint64_t stat_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t value = 0;
    if (fields >> name >> value && name == key) {
      return value;
    }
  }
  return 0;
}

// The limit in `dir`/`limit_file` less what its processes hold: the usage
// without the file cache that Linux drops before it ends a process.
std::uint64_t room_left(const std::string& dir, const char* limit_file, const char* usage_file,
                        const char* dropped_cache) {
  const std::uint64_t limit = number_in(dir + "/" + limit_file, no_memory_limit);
  if (limit >= beyond_any_memory) {
    return no_memory_limit;
  }
  const std::uint64_t usage = number_in(dir + "/" + usage_file, 0);
  const std::uint64_t cache = stat_value(dir + "/memory.stat", dropped_cache);
  const std::uint64_t held = usage > cache ? usage - cache : 0;
  return limit > held ? limit - held : 0;
}

}  // namespace

std::uint64_t memory_room_v2(const std::string& dir) {
  return room_left(dir, "memory.max", "memory.current", "inactive_file");
}

std::uint64_t memory_room_v1(const std::string& dir) {
  return room_left(dir, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file");
}

std::uint64_t memory_room(const cgroup_folders& folders) {
  std::uint64_t room = no_memory_limit;
  for (const std::string& folder : folders.v2) {
    room = std::min(room, memory_room_v2(folder));
  }
  for (const std::string& folder : folders.v1) {
    room = std::min(room, memory_room_v1(folder));
  }
  return room;
}

std::size_t largest_buffer_for(std::uint64_t room) {
  if (room == no_memory_limit) {
    return unbounded;
  }
  // Half of what the working memory leaves: the key of the open run and
  // the line compared with it may both be long. A small room is shared
  // out the same way, a quarter of it each.
  const std::uint64_t share = room > 2 * working_memory ? (room - working_memory) / 2 : room / 4;
  return static_cast<std::size_t>(std::min<std::uint64_t>(share, unbounded));
}

std::uint64_t read_memory_limit() {
  const std::uint64_t room = process_memory_room();
  largest = largest_buffer_for(room);
  return room;
}

std::size_t largest_buffer() { return largest; }

}  // namespace haufzahl
