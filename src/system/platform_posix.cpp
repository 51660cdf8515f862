// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "system/module_file.h"
#include "system/platform.h"

namespace haufzahl::platform {

namespace {

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask
constexpr std::uintptr_t page = 4096;

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return file_kind::regular;
  }
  if (S_ISDIR(mode)) {
    return file_kind::directory;
  }
  return S_ISFIFO(mode) ? file_kind::fifo : file_kind::other;
}

file_info info_of(const struct stat& status) {
  file_info info;
  info.kind = kind_of(status.st_mode);
  info.is_identified = true;
  info.volume = status.st_dev;
  info.file = status.st_ino;
  info.size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  info.modified_seconds = status.st_mtim.tv_sec;
  info.modified_fraction = status.st_mtim.tv_nsec;
  return info;
}

// The folder of the running program's file, with its trailing slash, as
// Linux keeps it for /proc/self/exe: absolute, with every symbolic
// link resolved. Empty where it cannot be read, as without /proc.
std::string program_folder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= path.size()) {
    return {};
  }
  path.resize(static_cast<std::size_t>(size));
  const std::size_t slash = path.rfind('/');
  if (path.front() != '/' || slash == std::string::npos) {
    return {};
  }
  path.resize(slash + 1);
  return path;
}

// The owner and the group of the program's file, and whether that group
// may write it: what the module and its folders are checked against.
struct program_file {
  uid_t owner = 0;
  gid_t group = 0;
  bool group_writes = false;
};

// Who besides its owner may write the file of `status`, whose access ACL
// is `acl` (empty where it has none): nullopt where that cannot be told.
// With an ACL, the mode's group bits are its mask, not the group's rights.
std::optional<module_file::writers> writers_of(const struct stat& status,
                                               const std::optional<std::string>& acl) {
  if (!acl) {
    return std::nullopt;
  }
  if (!acl->empty()) {
    return module_file::acl_writers(*acl);
  }
  module_file::writers writers;
  writers.owning_group = (status.st_mode & S_IWGRP) != 0;
  writers.others = (status.st_mode & S_IWOTH) != 0;
  return writers;
}

// Whether no one may write the file of `status`, with `writers`, who may
// not write the program's file as well: root or the program's owner owns
// it, others may not write it, nor a user an ACL names but root or the
// program's owner, and a group only where it is the program's group and
// may write the program too (as a umask of 002 leaves both).
bool only_program_writers(const struct stat& status,
                          const std::optional<module_file::writers>& writers,
                          const program_file& program) {
  const auto user_may = [&](std::uint32_t user) { return user == 0 || user == program.owner; };
  const auto group_may = [&](std::uint32_t group) {
    return group == program.group && program.group_writes;
  };
  return writers && user_may(status.st_uid) && !writers->others &&
         (!writers->owning_group || group_may(status.st_gid)) &&
         std::all_of(writers->users.begin(), writers->users.end(), user_may) &&
         std::all_of(writers->groups.begin(), writers->groups.end(), group_may);
}

// The owner of the open program file `fd` and who besides may write it;
// nullopt where that cannot be told.
std::optional<program_file> program_file_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  const std::optional<module_file::writers> writers =
      writers_of(status, module_file::access_acl(fd));
  if (!writers) {
    return std::nullopt;
  }
  return program_file{status.st_uid, status.st_gid, writers->owning_group};
}

// The size of the open file `fd` where it is a regular file that
// only_program_writers() allows; nullopt otherwise.
std::optional<std::uint64_t> trusted_file_size(int fd, const program_file& program) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      !only_program_writers(status, writers_of(status, module_file::access_acl(fd)), program)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

// Whether the folder at `path` lets no one but those who may write the
// program's file put or swap an entry in it: a folder, not a link to one,
// that only_program_writers() allows, or a sticky one of root or the
// program's owner, whose entries others may not move.
bool trusted_folder(const std::string& path, const program_file& program) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return false;
  }
  if ((status.st_mode & S_ISVTX) != 0) {
    return status.st_uid == 0 || status.st_uid == program.owner;
  }
  return only_program_writers(status, writers_of(status, module_file::access_acl(path)), program);
}

// `relative` read from the folder `folder` (an absolute path without links
// or dot segments, ending in '/'), with its "../" segments taken off the
// folder's end: the path of the same file, with no segment to follow.
std::string beneath(std::string folder, const char* relative) {
  std::string_view rest(relative);
  while (rest.substr(0, 3) == "../" && folder.size() > 1) {
    folder.resize(folder.rfind('/', folder.size() - 2) + 1);
    rest.remove_prefix(3);
  }
  return folder + std::string(rest);
}

// Whether every folder from the root down to the file at `path` is one
// that trusted_folder() allows.
bool trusted_folders(const std::string& path, const program_file& program) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!trusted_folder(path.substr(0, slash), program)) {
      return false;
    }
  }
  return true;
}

// The module at `module_path` (absolute, without links or dot segments),
// opened where it and every folder on its way may be trusted and it is a
// whole module of this machine that defines `name`; -1 otherwise.
int open_loadable_module(const std::string& module_path, const char* name) {
  // Who may write the program's file, asked of the file Linux started,
  // opened rather than named: an emulator such as qemu-user shows the
  // program it runs to open() of /proc/self/exe, but to stat() its own.
  const int program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (program < 0) {
    return -1;
  }
  const std::optional<program_file> writers = program_file_of(program);
  // The folders are checked as the module itself is, and the file is
  // opened without following a link, without waiting for a writer (should
  // it be a FIFO) and without taking a terminal: only a regular file is
  // loaded.
  const int fd =
      writers && trusted_folders(module_path, *writers)
          ? ::open(module_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)
          : -1;
  // The file is read before the loader maps it: the loader would fault on
  // a page past the end of a file cut short, and it keeps some objects it
  // opened (-z nodelete), handing such a one back for the next file opened
  // by the same descriptor's name.
  const std::optional<std::uint64_t> size =
      fd >= 0 ? trusted_file_size(fd, *writers) : std::nullopt;
  const bool loadable = size && module_file::is_whole_module_defining(fd, *size, program, name);
  ::close(program);
  if (!loadable && fd >= 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void prepare_process() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

bool open_null_device_as(int fd) {
  // The lower ones are open, so open() gives this very number.
  const int null = ::open("/dev/null", fd == standard_input ? O_RDONLY : O_WRONLY);
  if (null == fd) {
    return true;
  }
  if (null >= 0) {
    ::close(null);
  }
  return false;
}

int open_for_reading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return fd;
}

int open_for_writing(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, new_file_mode);
}

bool truncate(int fd) { return ::ftruncate(fd, 0) == 0; }

bool close(int fd) { return ::close(fd) == 0; }

std::ptrdiff_t read(int fd, void* dst, std::size_t size) { return ::read(fd, dst, size); }

std::ptrdiff_t read_at(int fd, void* dst, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, dst, size, static_cast<off_t>(offset));
}

std::ptrdiff_t write(int fd, const void* src, std::size_t size) { return ::write(fd, src, size); }

bool describe(int fd, file_info& info) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return false;
  }
  info = info_of(status);
  return true;
}

bool describe_path(const char* path, file_info& info) {
  struct stat status {};
  if (::stat(path, &status) != 0) {
    return false;
  }
  info = info_of(status);
  return true;
}

std::size_t usable_cpus() { return std::max<std::size_t>(thread_cpus().size(), 1); }

std::vector<int> thread_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return cpus;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpus.push_back(cpu);
    }
  }
  return cpus;
}

int current_cpu() { return ::sched_getcpu(); }

bool run_thread_on(const std::vector<int>& cpus) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (const int cpu : cpus) {
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
      CPU_SET(cpu, &allowed);
    }
  }
  return CPU_COUNT(&allowed) > 0 && ::sched_setaffinity(0, sizeof allowed, &allowed) == 0;
}

void* allocate_page_aligned(std::size_t size) {
  // The system copies into a block that starts on a page much faster than
  // into one that starts a few bytes into a page.
  return std::aligned_alloc(page, (size + page - 1) / page * page);
}

void advise_huge_pages(void* bytes, std::size_t size) {
  // Faulting a block in 2 MiB pages instead of 4 KiB ones saves most of
  // the time that filling it takes.
  char* const start = static_cast<char*>(bytes) - reinterpret_cast<std::uintptr_t>(bytes) % page;
  static_cast<void>(::madvise(start, size, MADV_HUGEPAGE));
}

void share_one_heap() {
#if defined(__GLIBC__)
  // Called before the threads are started.
  static_cast<void>(::mallopt(M_ARENA_MAX, 1));  // NOLINT(concurrency-mt-unsafe)
#endif
}

void keep_buffers_in_heap(std::size_t below) {
#if defined(__GLIBC__)
  // Called before the threads are started.
  static_cast<void>(
      ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(below)));  // NOLINT(concurrency-mt-unsafe)
#else
  static_cast<void>(below);
#endif
}

const void* module_symbol(const char* path, const char* name) {
  const std::string folder = program_folder();
  const int fd = folder.empty() ? -1 : open_loadable_module(beneath(folder, path), name);
  if (fd < 0) {
    return nullptr;
  }
  // Loaded through the descriptor that was checked, so that the file
  // cannot be swapped in between.
  void* const module =
      ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (module == nullptr) {
    return nullptr;
  }
  const void* const symbol = ::dlsym(module, name);
  if (symbol == nullptr) {
    ::dlclose(module);
  }
  return symbol;
}

}  // namespace haufzahl::platform

// The arguments and the names in messages: argv's bytes as they are.
namespace haufzahl::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  if (argc < 1) {
    return {};
  }
  return {argv + 1, argv + argc};
}

std::string console_name(const char* path) { return path; }

}  // namespace haufzahl::platform
