// SPDX-License-Identifier: MIT
// What the end-to-end tests ask of this machine and of a running tool: what a
// child process may do here, the tool's threads, mappings and seccomp state
// in /proc, and control groups made for a test.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "child_process.h"
#include "process.h"

namespace haufzahl::testing {

// Whether a limit on memory set in a child takes hold there. qemu-user,
// which runs the ARM64 build's tests, takes such limits without applying
// them (they would bind its own allocations), and its own memory counts in
// the peak of the process it runs: where limits do not take hold, neither
// limits nor peaks of memory tell anything about the tool.
inline bool memory_limits_take_hold() {
  static const bool take_hold =
      child_status([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_DATA, &limit);
        const rlim_t lower =
            limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 40U : limit.rlim_cur / 2;
        limit.rlim_cur = lower;
        const bool held = ::setrlimit(RLIMIT_DATA, &limit) == 0 &&
                          ::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur == lower;
        return held ? 0 : 1;
      }) == 0;
  return take_hold;
}

inline const char* const memory_limits_ignored =
    "a limit on memory does not take hold in a child here (as under qemu-user, which also counts "
    "its own memory in the peak)";

// Whether user `user` may start `program`: a build folder below one that
// only its owner may enter (such as root's home) keeps it out.
inline bool runs_as(uid_t user, const char* program) {
  return child_status([&] {
           const bool may =
               ::setgid(user) == 0 && ::setuid(user) == 0 && ::access(program, X_OK) == 0;
           return may ? 0 : 1;
         }) == 0;
}

// The value of a field of /proc/<pid>/status, or "" while there is none.
inline std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "";
}

// Polls the field `name` of the process `pid` until it reads `wanted` or
// five seconds have passed; returns what it read last.
inline std::string field_once_settled(pid_t pid, const std::string& name,
                                      const std::string& wanted) {
  std::string value;
  for (int tries = 0; tries < 500 && value != wanted; ++tries) {
    value = status_field(pid, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return value;
}

// How many threads a process that started none shows in /proc: one, or
// more where an emulator's own threads count there too (qemu-user's).
inline int threads_of_a_bare_process() {
  const int threads = child_status([] {
    return static_cast<int>(std::strtol(status_field(::getpid(), "Threads").c_str(), nullptr, 10));
  });
  return threads < 0 ? 0 : threads;
}

// Whether the process `pid` has mapped a file whose path holds `name`.
inline bool maps_file(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find('/') != std::string::npos && line.find(name) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Adds the entry `entry` (as "u:1001:rw") to the access ACL of `file` with
// setfacl; false where there is no setfacl or the file system has no ACLs.
inline bool add_acl_entry(const std::string& file, const std::string& entry) {
  const process_result result =
      run_process({"/bin/sh", "-c", R"(setfacl -m "$0" "$1")", entry, file});
  return result.status == 0;
}

// A control group folder that a test makes below the process's own: it is
// removed again at the end, and the test can move itself into it.
class test_cgroup {
 public:
  test_cgroup() = default;
  ~test_cgroup() {
    if (!folder_.empty()) {
      ::rmdir(folder_.c_str());
    }
  }
  test_cgroup(const test_cgroup&) = delete;
  test_cgroup& operator=(const test_cgroup&) = delete;

  [[nodiscard]] bool made() const { return !folder_.empty(); }

  // Moves the calling process into the group.
  [[nodiscard]] bool join() const {
    std::ofstream procs(folder_ + "/cgroup.procs");
    procs << ::getpid() << std::flush;
    return static_cast<bool>(procs);
  }

 protected:
  std::string folder_;  // empty where none could be made
};

// A cgroup v1 folder of the cpu controller that allows `cpus` CPUs, for
// the processes written to its cgroup.procs; removed after.
class cpu_cgroup : public test_cgroup {
 public:
  explicit cpu_cgroup(int cpus) {
    folder_ = "/sys/fs/cgroup/cpu/haufzahl-test-" + std::to_string(::getpid());
    if (::mkdir(folder_.c_str(), 0755) != 0) {
      folder_.clear();
      return;
    }
    std::ofstream(folder_ + "/cpu.cfs_period_us") << 100000;
    std::ofstream quota(folder_ + "/cpu.cfs_quota_us");
    quota << cpus * 100000 << std::flush;
    if (!quota) {
      ::rmdir(folder_.c_str());
      folder_.clear();
    }
  }
};

// Where the cgroup hierarchy of `type` ("cgroup2", or "cgroup" with the
// controller `controller`) is mounted, and the process's cgroup in it.
inline std::string own_cgroup_folder(const std::string& type, const std::string& controller) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::string mount_point;
  while (mount_point.empty() && std::getline(mounts, line)) {
    std::istringstream fields(line.substr(line.find(" - ") + 3));
    std::string found_type;
    std::string source;
    std::string options;
    fields >> found_type >> source >> options;
    if (found_type == type &&
        (controller.empty() ||
         ("," + options + ",").find("," + controller + ",") != std::string::npos)) {
      mount_point = line.substr(0, line.find(" - "));
      std::istringstream head(mount_point);
      std::string skipped;
      head >> skipped >> skipped >> skipped >> skipped >> mount_point;
    }
  }
  std::ifstream groups("/proc/self/cgroup");
  while (!mount_point.empty() && std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (controller.empty()
            ? controllers.empty()
            : ("," + controllers + ",").find("," + controller + ",") != std::string::npos) {
      return mount_point + line.substr(second + 1);
    }
  }
  return "";
}

// A memory cgroup that allows `bytes`, below the process's own, for the
// processes written to its cgroup.procs; removed after. cgroup v2 where
// the process's folder gives its children the memory controller, else the
// v1 memory controller.
class memory_cgroup : public test_cgroup {
 public:
  explicit memory_cgroup(std::uint64_t bytes) {
    const std::string name = "/haufzahl-test-" + std::to_string(::getpid());
    const std::pair<std::string, const char*> kinds[] = {
        {own_cgroup_folder("cgroup2", ""), "memory.max"},
        {own_cgroup_folder("cgroup", "memory"), "memory.limit_in_bytes"}};
    for (const auto& [parent, limit_file] : kinds) {
      folder_ = parent + name;
      if (parent.empty() || ::mkdir(folder_.c_str(), 0755) != 0) {
        continue;
      }
      std::ofstream limit(folder_ + "/" + limit_file);
      limit << bytes << std::flush;
      if (limit) {
        return;
      }
      ::rmdir(folder_.c_str());
    }
    folder_.clear();
  }
};

}  // namespace haufzahl::testing
