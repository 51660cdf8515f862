// SPDX-License-Identifier: MIT
// Writes a seeded benchmark source to standard output.
//
//   make_source MEGABYTES MEAN_RUN [crlf] [long-line | long-key]
//
// MEAN_RUN 1 makes every key new; long-line writes one line of MEGABYTES
// between a few short ones instead; long-key writes one line of MEGABYTES
// whose key is half of it, then a line with the same key.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "source_generator.h"

namespace {

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    static_cast<void>(std::fputs(
        "usage: make_source MEGABYTES MEAN_RUN [crlf] [long-line | long-key]\n", stderr));
    return 2;
  }
  haufzahl::bench::source_shape shape;
  shape.bytes = std::strtoull(argv[1], nullptr, 10) << 20U;
  shape.mean_run = std::strtod(argv[2], nullptr);
  bool long_line = false;
  bool long_key = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    shape.crlf = shape.crlf || option == "crlf";
    long_line = long_line || option == "long-line";
    long_key = long_key || option == "long-key";
  }
  const std::string_view line_end = shape.crlf ? "\r\n" : "\n";
  if (long_key) {
    const std::string key(shape.bytes / 2, 'k');
    std::string first = "1\t\t";
    first.append(shape.bytes - shape.bytes / 2 - first.size() - 2 - line_end.size(), 'f');
    first += "\t\t";
    return write_all(first) && write_all(key) && write_all(line_end) &&
                   write_all("2\t\tkurz\t\t") && write_all(key) && write_all(line_end)
               ? 0
               : 1;
  }
  if (!long_line) {
    return write_all(haufzahl::bench::generate_source(shape)) ? 0 : 1;
  }
  std::string line = "1\t\tLange Zeile\t\t";
  line.append(shape.bytes, 'x');
  line += line_end;
  const std::string short_lines = "2\t\tkurz\t\tk\n3\t\tkurz\t\tk\n";
  return write_all(short_lines) && write_all(line) && write_all(short_lines) ? 0 : 1;
}
