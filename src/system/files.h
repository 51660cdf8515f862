// SPDX-License-Identifier: MIT
// Opens the source and the target of a run, refusing what would destroy data.
#pragma once

namespace haufzahl {

// Opens the null device on each of standard input, output and error that is
// closed, so that neither the source nor the target can be given one of
// their numbers and take the console's messages. Call it before opening
// anything. False when a closed one could not be opened.
struct standard_descriptors {
  bool guarded = false;
  bool output_was_closed = false;
};
standard_descriptors guard_standard_descriptors();

// Whether `path` names the file that standard output writes to, a regular
// file or a pipe: the records then own it, and the console says nothing.
bool names_standard_output(const char* path);

// Whether the open target `fd` is the file that standard output writes to.
bool is_standard_output(int fd);

enum class open_status { opened, source_cannot_open, target_cannot_open, target_is_source };

struct open_files {
  open_status status = open_status::source_cannot_open;
  int source = -1;
  int target = -1;
};

// Opens `source_path` for reading, then `target_path` for writing, creating
// it when missing. A directory is no source. A regular target is emptied,
// but only once it is known not to be the source; other targets (devices,
// pipes) are written as they are. On any failure nothing stays open.
open_files open_source_and_target(const char* source_path, const char* target_path);

}  // namespace haufzahl
