// SPDX-License-Identifier: MIT
#include "system/cgroup_folders.h"

#include <fstream>
#include <sstream>

namespace haufzahl {

namespace {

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

// A path of mountinfo with its escapes (\040 for a space, \011, \012, \134)
// turned back into the bytes they stand for.
std::string unescaped(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      path += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// A mount of a cgroup hierarchy: which of its folders it shows at its top,
// and where.
struct cgroup_mount {
  std::string root;
  std::string mount_point;
};

// The mounts of cgroup v2 and of the v1 hierarchy of `controller`, from
// lines "id parent dev root mount-point options ... - type source
// super-options".
void find_mounts(std::istream& mountinfo, const std::string& controller,
                 std::vector<cgroup_mount>& v2, std::vector<cgroup_mount>& v1) {
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string device;
    std::string root;
    std::string mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type;
    std::string source;
    std::string options;
    fields >> type >> source >> options;
    const cgroup_mount mount{unescaped(root), unescaped(mount_point)};
    if (type == "cgroup2") {
      v2.push_back(mount);
    } else if (type == "cgroup" && has_word(options, controller)) {
      v1.push_back(mount);
    }
  }
}

// Adds the folder of the cgroup `path` in `mount`, and those above it up
// to the mount, where the mount's root leads to the path.
void add_folders(const cgroup_mount& mount, const std::string& path,
                 std::vector<std::string>& folders) {
  std::string below;
  if (mount.root == "/") {
    below = path == "/" ? "" : path;
  } else if (path == mount.root || path.rfind(mount.root + "/", 0) == 0) {
    below = path.substr(mount.root.size());
  } else {
    return;
  }
  for (;;) {
    folders.push_back(mount.mount_point + below);
    if (below.empty()) {
      return;
    }
    below.resize(below.rfind('/'));
  }
}

}  // namespace

cgroup_folders find_cgroup_folders(std::istream& mountinfo, std::istream& cgroups,
                                   const std::string& controller) {
  std::vector<cgroup_mount> v2_mounts;
  std::vector<cgroup_mount> v1_mounts;
  find_mounts(mountinfo, controller, v2_mounts, v1_mounts);
  cgroup_folders folders;
  // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
  std::string line;
  while (std::getline(cgroups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      for (const cgroup_mount& mount : v2_mounts) {
        add_folders(mount, path, folders.v2);
      }
    } else if (has_word(controllers, controller)) {
      for (const cgroup_mount& mount : v1_mounts) {
        add_folders(mount, path, folders.v1);
      }
    }
  }
  return folders;
}

#if defined(_WIN32)

// Windows has no control groups. A job object's limits are the like there;
// they are not read.
cgroup_folders process_cgroup_folders(const std::string& /*controller*/) { return {}; }

#else

cgroup_folders process_cgroup_folders(const std::string& controller) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::ifstream cgroups("/proc/self/cgroup");
  return find_cgroup_folders(mountinfo, cgroups, controller);
}

#endif

}  // namespace haufzahl
