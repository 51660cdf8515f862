// SPDX-License-Identifier: MIT
#include "cpu_quota.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace haufzahl {

namespace {

// CPUs from a quota of `quota` per `period`, rounded up; 0 for no quota.
std::size_t cpus_of(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) {
    return 0;
  }
  return static_cast<std::size_t>((quota + period - 1) / period);
}

}  // namespace

std::size_t cpu_quota_v2(const std::string& dir) {
  std::ifstream max(dir + "/cpu.max");
  std::string quota;
  std::int64_t period = 0;
  if (!(max >> quota >> period) || quota == "max") {
    return 0;
  }
  std::int64_t microseconds = 0;
  std::istringstream(quota) >> microseconds;
  return cpus_of(microseconds, period);
}

std::size_t cpu_quota_v1(const std::string& dir) {
  std::ifstream quota_file(dir + "/cpu.cfs_quota_us");
  std::ifstream period_file(dir + "/cpu.cfs_period_us");
  std::int64_t quota = 0;
  std::int64_t period = 0;
  if (!(quota_file >> quota) || !(period_file >> period)) {
    return 0;
  }
  return cpus_of(quota, period);
}

#if defined(_WIN32)

// Windows has no control groups. A job object's CPU rate limit is the like
// there; it is not read, and the CPUs of the affinity mask count alone.
std::size_t process_cpu_quota() { return 0; }

#else

namespace {

// The smaller of two quotas, where 0 is none.
std::size_t tighter(std::size_t a, std::size_t b) {
  return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

bool has_word(const std::string& list, const std::string& word) {
  std::istringstream words(list);
  std::string each;
  while (std::getline(words, each, ',')) {
    if (each == word) {
      return true;
    }
  }
  return false;
}

// Where a cgroup hierarchy is mounted, and which of its folders that
// mount shows at its top.
struct hierarchy {
  std::string root;
  std::string mount_point;
};

// The cgroup v2 hierarchy and the one of the v1 cpu controller, from
// /proc/self/mountinfo: "id parent dev root mount-point options ... -
// type source super-options".
void find_hierarchies(hierarchy& v2, hierarchy& v1_cpu) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string device;
    hierarchy found;
    fields >> id >> parent >> device >> found.root >> found.mount_point;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type;
    std::string source;
    std::string options;
    fields >> type >> source >> options;
    if (type == "cgroup2" && v2.mount_point.empty()) {
      v2 = found;
    } else if (type == "cgroup" && has_word(options, "cpu") && v1_cpu.mount_point.empty()) {
      v1_cpu = found;
    }
  }
}

// The folder of the process's cgroup `path` within `mounted`, or "" when
// the mount does not show it.
std::string folder_of(const hierarchy& mounted, const std::string& path) {
  if (mounted.mount_point.empty()) {
    return "";
  }
  if (mounted.root == "/") {
    return mounted.mount_point + (path == "/" ? "" : path);
  }
  if (path.rfind(mounted.root, 0) == 0) {
    return mounted.mount_point + path.substr(mounted.root.size());
  }
  return "";
}

// The tightest quota on `folder` and the folders above it up to `top`.
template <class Quota>
std::size_t tightest_up_to(std::string folder, const std::string& top, Quota quota) {
  std::size_t cpus = 0;
  while (folder.size() >= top.size() && !folder.empty()) {
    cpus = tighter(cpus, quota(folder));
    const std::size_t slash = folder.rfind('/');
    if (folder == top || slash == std::string::npos) {
      break;
    }
    folder.resize(slash);
  }
  return cpus;
}

}  // namespace

std::size_t process_cpu_quota() {
  hierarchy v2;
  hierarchy v1_cpu;
  find_hierarchies(v2, v1_cpu);
  // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  std::size_t cpus = 0;
  while (std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      cpus = tighter(cpus, tightest_up_to(folder_of(v2, path), v2.mount_point, cpu_quota_v2));
    } else if (has_word(controllers, "cpu")) {
      cpus =
          tighter(cpus, tightest_up_to(folder_of(v1_cpu, path), v1_cpu.mount_point, cpu_quota_v1));
    }
  }
  return cpus;
}

#endif

}  // namespace haufzahl
