#include "run_counter.h"

#include <utility>

namespace haufzahl {

namespace {

constexpr int min_count_digits = 4;

std::string_view without_line_feed(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
  }
  return piece;
}

}  // namespace

std::string_view format_count(std::int64_t n, count_digits& digits) {
  char* const end = digits.data() + digits.size();
  char* first = end;
  auto rest = static_cast<std::uint64_t>(n);
  int written = 0;
  while (rest > 0 || written < min_count_digits) {
    *--first = static_cast<char>('0' + rest % 10);
    rest /= 10;
    ++written;
  }
  return {first, static_cast<std::size_t>(end - first)};
}

void write_run(const open_run& run, text_output& out) {
  count_digits digits{};
  out.write_line({without_line_feed(run.run_first), "\t\t", without_line_feed(run.run_second),
                  "\t\t(", format_count(run.run_count, digits), ") ",
                  without_line_feed(run.run_key)});
}

void count_runs(line_reader& in, text_output& out) {
  open_run run;
  while (in.read_line()) {
    in.next_field();
    const std::string_view first = in.field();
    in.next_field();
    const std::string_view second = in.field();
    in.next_field();
    const std::string_view key = in.field();
    if (run.run_count > 0 && key == run.run_key) {
      ++run.run_count;
      continue;
    }
    if (run.run_count > 0) {
      write_run(run, out);
    }
    run.run_first.assign(first);
    run.run_second.assign(second);
    run.run_key.assign(key);
    run.run_count = 1;
  }
  if (run.run_count > 0) {
    write_run(run, out);
  }
}

void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes) {
  text_input input(std::move(source), sizes.read_block);
  line_reader lines(input);
  text_output output(std::move(sink), sizes.write_buffer);
  count_runs(lines, output);
  output.flush();
}

}  // namespace haufzahl
