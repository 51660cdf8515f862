// SPDX-License-Identifier: MIT
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace haufzahl {

namespace {

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file reached through another mount (a bind mount through FUSE, an
// overlay) shows another device number. Two different files that agree in
// inode number, size and modification time to the nanosecond are far
// rarer than such a mount, and refusing one costs less than a lost source.
bool same_file_elsewhere(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool is_fifo_or_regular(const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode);
}

// Whether the target `target` would write into the open source `source`.
bool writes_into(const struct stat& target, const struct stat& source) {
  if (S_ISFIFO(target.st_mode)) {
    return same_inode(target, source);
  }
  if (!S_ISREG(target.st_mode)) {
    return false;  // devices: /dev/null may be both
  }
  return same_inode(target, source) ||
         (target.st_size > 0 && S_ISREG(source.st_mode) && same_file_elsewhere(target, source));
}

// Opening a FIFO for reading waits for a writer, so one FIFO named as both
// files would wait for itself forever: it is refused before it is opened.
bool one_fifo_named_twice(const char* source_path, const char* target_path) {
  struct stat source {};
  struct stat target {};
  return ::stat(source_path, &source) == 0 && S_ISFIFO(source.st_mode) &&
         ::stat(target_path, &target) == 0 && same_inode(source, target);
}

int open_source(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  // The source is read once from front to back.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

open_status open_target(const char* path, int source_fd, int& fd) {
  // Not O_TRUNC: the file is emptied only once it is known not to be the source.
  const int opened = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, new_file_mode);
  if (opened < 0) {
    return open_status::target_cannot_open;
  }
  struct stat target {};
  struct stat source {};
  open_status status = open_status::opened;
  if (::fstat(opened, &target) != 0 || ::fstat(source_fd, &source) != 0) {
    status = open_status::target_cannot_open;
  } else if (writes_into(target, source)) {
    status = open_status::target_is_source;
  } else if (S_ISREG(target.st_mode) && ::ftruncate(opened, 0) != 0) {
    status = open_status::target_cannot_open;
  }
  if (status != open_status::opened) {
    ::close(opened);
    return status;
  }
  fd = opened;
  return status;
}

}  // namespace

standard_descriptors guard_standard_descriptors() {
  standard_descriptors result;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower ones are open, so open() gives this very number.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      if (null >= 0) {
        ::close(null);
      }
      return result;
    }
    result.output_was_closed = result.output_was_closed || fd == STDOUT_FILENO;
  }
  result.guarded = true;
  return result;
}

bool names_standard_output(const char* path) {
  struct stat named {};
  struct stat output {};
  return ::stat(path, &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         is_fifo_or_regular(output) && same_inode(named, output);
}

bool is_standard_output(int fd) {
  struct stat target {};
  struct stat output {};
  return ::fstat(fd, &target) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         is_fifo_or_regular(output) && same_inode(target, output);
}

open_files open_source_and_target(const char* source_path, const char* target_path) {
  open_files files;
  if (one_fifo_named_twice(source_path, target_path)) {
    files.status = open_status::target_is_source;
    return files;
  }
  files.source = open_source(source_path);
  if (files.source < 0) {
    files.status = open_status::source_cannot_open;
    return files;
  }
  files.status = open_target(target_path, files.source, files.target);
  if (files.status != open_status::opened) {
    ::close(files.source);
    files.source = -1;
  }
  return files;
}

}  // namespace haufzahl
