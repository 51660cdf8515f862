// SPDX-License-Identifier: MIT
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace haufzahl {

namespace {

constexpr mode_t new_file_mode = 0666;  // narrowed by the umask

}  // namespace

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

target_status open_target(const char* path, int source_fd, int& fd) {
  // Not O_TRUNC: the file is emptied only once it is known not to be the source.
  const int opened = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, new_file_mode);
  if (opened < 0) {
    return target_status::cannot_open;
  }
  struct stat target {};
  struct stat source {};
  if (::fstat(opened, &target) != 0 || ::fstat(source_fd, &source) != 0) {
    ::close(opened);
    return target_status::cannot_open;
  }
  if (S_ISREG(target.st_mode)) {
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
      ::close(opened);
      return target_status::is_source;
    }
    if (::ftruncate(opened, 0) != 0) {
      ::close(opened);
      return target_status::cannot_open;
    }
  }
  fd = opened;
  return target_status::opened;
}

}  // namespace haufzahl
