// SPDX-License-Identifier: MIT
// Opens the source and the target of a run, refusing what would destroy data.
#pragma once

namespace haufzahl {

// The descriptor of `path` opened for reading, or -1 when it cannot be
// opened or is a directory.
int open_source(const char* path);

enum class target_status { opened, cannot_open, is_source };

// Opens `path` for writing, creating it when missing. A regular file is
// emptied, but only after it has been checked not to be the same file as
// the open source `source_fd`; other files (devices, pipes) are written as
// they are. On success `fd` holds the descriptor.
target_status open_target(const char* path, int source_fd, int& fd);

}  // namespace haufzahl
