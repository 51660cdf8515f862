// SPDX-License-Identifier: MIT
#include <sys/resource.h>

#include <algorithm>

#include "system/memory_limit.h"

namespace haufzahl {

namespace {

// The soft limit on `resource`, or no_memory_limit.
std::uint64_t soft_limit(decltype(RLIMIT_AS) resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return no_memory_limit;
  }
  return limit.rlim_cur;
}

}  // namespace

std::uint64_t process_memory_room() {
  return std::min({soft_limit(RLIMIT_AS), soft_limit(RLIMIT_DATA),
                   memory_room(process_cgroup_folders("memory"))});
}

}  // namespace haufzahl
