// Writes a seeded benchmark source to standard output.
//
//   make_source MEGABYTES MEAN_RUN [crlf] [long-line]
//
// MEAN_RUN 1 makes every key new; long-line writes one line of MEGABYTES
// between a few short ones instead.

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
    static_cast<void>(
        std::fputs("usage: make_source MEGABYTES MEAN_RUN [crlf] [long-line]\n", stderr));
    return 2;
  }
  haufzahl::bench::source_shape shape;
  shape.bytes = std::strtoull(argv[1], nullptr, 10) << 20U;
  shape.mean_run = std::strtod(argv[2], nullptr);
  bool long_line = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    shape.crlf = shape.crlf || option == "crlf";
    long_line = long_line || option == "long-line";
  }
  const std::string_view line_end = shape.crlf ? "\r\n" : "\n";
  if (!long_line) {
    return write_all(haufzahl::bench::generate_source(shape)) ? 0 : 1;
  }
  std::string line = "1\t\tLange Zeile\t\t";
  line.append(shape.bytes, 'x');
  line += line_end;
  const std::string short_lines = "2\t\tkurz\t\tk\n3\t\tkurz\t\tk\n";
  return write_all(short_lines) && write_all(line) && write_all(short_lines) ? 0 : 1;
}
