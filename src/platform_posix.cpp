// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform.h"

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

bool empty_file(int fd) { return ::ftruncate(fd, 0) == 0; }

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

std::size_t usable_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return 1;
  }
  return static_cast<std::size_t>(std::max(CPU_COUNT(&allowed), 1));
}

void* allocate_page_aligned(std::size_t size) {
  // The kernel copies into a block that starts on a page much faster than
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

}  // namespace haufzahl::platform
