// SPDX-License-Identifier: MIT
#include "system/cpu_quota.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace haufzahl {

namespace {

// CPUs from a quota of `quota` per `period`, rounded up; 0 for no quota.
std::size_t cpus_of(std::int64_t quota, std::int64_t period) {
  // A v1 quota of -1, which sets no limit, ends here, and a zero period never reaches the
  // division.
  if (quota <= 0 || period <= 0) {
    return 0;
  }
  // 150000 per 100000 gives 249999 / 100000 = 2; even 1 per 100000 gives 1, so a set quota is
  // never mistaken for none.
  return static_cast<std::size_t>((quota + period - 1) / period);
}

}  // namespace

std::size_t cpu_quota_v2(const std::string& dir) {
  std::ifstream max(dir + "/cpu.max");
  std::string quota;
  std::int64_t period = 0;
  // Read as text first, since the quota may be the word max; a missing or short file fails the
  // read.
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

namespace {

// The smaller of two quotas, where 0 is none.
std::size_t tighter(std::size_t a, std::size_t b) {
  // A plain std::min would let 0 win over a real quota: 0 and 4 must give 4.
  return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

}  // namespace

std::size_t cpu_quota(const cgroup_folders& folders) {
  // Starts as no quota, so the first one set replaces it.
  std::size_t cpus = 0;
  for (const std::string& folder : folders.v2) {
    cpus = tighter(cpus, cpu_quota_v2(folder));
  }
  for (const std::string& folder : folders.v1) {
    cpus = tighter(cpus, cpu_quota_v1(folder));
  }
  return cpus;
}

std::size_t process_cpu_quota() { return cpu_quota(process_cgroup_folders("cpu")); }

}  // namespace haufzahl
