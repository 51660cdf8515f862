// SPDX-License-Identifier: MIT
// Every text the console says, in one table: the usage, the banner, the end
// of a run, and the message of each way a run can fail.
#pragma once

#include <string>
#include <string_view>

#include "system/byte_streams.h"
#include "system/files.h"

namespace haufzahl {

// Which of the two files a message names.
enum class named_file { none, source, target };

// A message: its text, the name of the file it names, if any, and the rest.
// The console writes each LF as its line end. The texts are ISO 8859-1.
struct message {
  std::string_view text;
  named_file file = named_file::none;
  std::string_view tail = {};
};

inline constexpr message usage_message{"haufzahl <quelldatei> <zieldatei>"};
inline constexpr message banner_message{"HAUFZAHL..."};
inline constexpr message done_message{"fertig\n"};
inline constexpr message out_of_memory_message{"Fehler: nicht genug Speicher\n"};

// Why the files could not be opened; nothing when they were.
constexpr message open_failure_message(open_status status) {
  // The letter after "beim " is O with diaeresis.
  constexpr std::string_view open_failed =
      "Fehler beim \xD6"
      "ffnen der Datei ";
  switch (status) {
    case open_status::source_cannot_open:
      return {open_failed, named_file::source, "\n"};
    case open_status::target_cannot_open:
      return {open_failed, named_file::target, "\n"};
    case open_status::target_is_source:
      return {"Fehler: Zieldatei ", named_file::target, " ist die Quelldatei\n"};
    case open_status::opened:
      break;
  }
  return {};
}

// Which file could not be read or written.
constexpr message stream_failure_message(stream_error::direction which) {
  return which == stream_error::direction::reading
             ? message{"Fehler beim Lesen der Datei ", named_file::source, "\n"}
             : message{"Fehler beim Schreiben der Datei ", named_file::target, "\n"};
}

// The two files as messages name them.
struct file_names {
  std::string source;
  std::string target;
};

// The name that `said` puts between its text and its tail.
inline std::string_view name_in(const message& said, const file_names& names) {
  switch (said.file) {
    case named_file::source:
      return names.source;
    case named_file::target:
      return names.target;
    case named_file::none:
      break;
  }
  return {};
}

}  // namespace haufzahl
