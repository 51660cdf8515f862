// SPDX-License-Identifier: MIT
// Finds the folders of the process's control groups, v1 and v2, from the
// mount table and the process's cgroup list, so that the limits set on
// them (a CPU quota, a memory limit) can be read.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace haufzahl {

// The folders whose limits bind the process: its own cgroup's folder in
// every mount that shows it, and each folder above that up to the mount.
struct cgroup_folders {
  std::vector<std::string> v2;
  std::vector<std::string> v1;  // of the one v1 controller asked for
};

// The folders of cgroup v2 and of the v1 controller `controller` ("cpu",
// "memory"), from the text of /proc/self/mountinfo and /proc/self/cgroup.
// Every mount of a hierarchy counts whose root leads to the process's
// cgroup, so a subfolder bound elsewhere does not hide the whole one.
cgroup_folders find_cgroup_folders(std::istream& mountinfo, std::istream& cgroups,
                                   const std::string& controller);

// The same for the calling process; none on Windows.
cgroup_folders process_cgroup_folders(const std::string& controller);

}  // namespace haufzahl
