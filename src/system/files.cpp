// SPDX-License-Identifier: MIT
#include "system/files.h"

#include <initializer_list>

#include "system/platform.h"

namespace haufzahl {

namespace {

using platform::file_info;
using platform::file_kind;

// A file reached through another mount (a bind mount through FUSE, an
// overlay) shows another device number. Two different files that agree in
// inode number, size and modification time to the nanosecond are far
// rarer than such a mount, and refusing one costs less than a lost source.
bool same_file_elsewhere(const file_info& a, const file_info& b) {
  return a.is_identified && b.is_identified && a.file == b.file && a.size == b.size &&
         a.modified_seconds == b.modified_seconds && a.modified_fraction == b.modified_fraction;
}

bool is_fifo_or_regular(const file_info& info) {
  return info.kind == file_kind::regular || info.kind == file_kind::fifo;
}

// Whether the target `target` would write into the open source `source`.
bool writes_into(const file_info& target, const file_info& source) {
  if (target.kind == file_kind::fifo) {
    return platform::same_file(target, source);
  }
  if (target.kind != file_kind::regular) {
    return false;  // devices: /dev/null may be both
  }
  return platform::same_file(target, source) ||
         (target.size > 0 && source.kind == file_kind::regular &&
          same_file_elsewhere(target, source));
}

// Opening a FIFO for reading waits for a writer, so one FIFO named as both
// files would wait for itself forever: it is refused before it is opened.
bool one_fifo_named_twice(const char* source_path, const char* target_path) {
  file_info source;
  file_info target;
  return platform::describe_path(source_path, source) && source.kind == file_kind::fifo &&
         platform::describe_path(target_path, target) && platform::same_file(source, target);
}

int open_source(const char* path) {
  const int fd = platform::open_for_reading(path);
  if (fd < 0) {
    return -1;
  }
  file_info info;
  if (!platform::describe(fd, info) || info.kind == file_kind::directory) {
    platform::close(fd);
    return -1;
  }
  return fd;
}

open_status open_target(const char* path, int source_fd, int& fd) {
  // Not emptied on opening: only once it is known not to be the source.
  const int opened = platform::open_for_writing(path);
  if (opened < 0) {
    return open_status::target_cannot_open;
  }
  file_info target;
  file_info source;
  const bool described =
      platform::describe(opened, target) && platform::describe(source_fd, source);
  open_status status = open_status::opened;
  if (described && writes_into(target, source)) {
    status = open_status::target_is_source;
  } else if (!described || (target.kind == file_kind::regular && !platform::truncate(opened))) {
    status = open_status::target_cannot_open;
  }
  if (status != open_status::opened) {
    platform::close(opened);
    return status;
  }
  fd = opened;
  return status;
}

// Whether standard output writes to a regular file or a pipe that `named`
// describes.
bool standard_output_is(const file_info& named) {
  file_info output;
  return platform::describe(platform::standard_output, output) && is_fifo_or_regular(output) &&
         platform::same_file(named, output);
}

}  // namespace

standard_descriptors guard_standard_descriptors() {
  standard_descriptors result;
  for (const int fd :
       {platform::standard_input, platform::standard_output, platform::standard_error}) {
    if (!platform::is_closed(fd)) {
      continue;
    }
    if (!platform::open_null_device_as(fd)) {
      return result;
    }
    result.output_was_closed = result.output_was_closed || fd == platform::standard_output;
  }
  result.guarded = true;
  return result;
}

bool names_standard_output(const char* path) {
  file_info named;
  return platform::describe_path(path, named) && standard_output_is(named);
}

bool is_standard_output(int fd) {
  file_info target;
  return platform::describe(fd, target) && standard_output_is(target);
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
    platform::close(files.source);
    files.source = -1;
  }
  return files;
}

}  // namespace haufzahl
