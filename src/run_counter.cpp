#include "run_counter.h"

#include <cstring>
#include <utility>

namespace haufzahl {

namespace {

constexpr std::size_t min_count_digits = 4;

std::string_view without_line_feed(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
  }
  return piece;
}

// The number of digits format_count gives for n.
std::size_t count_width(std::uint64_t n) {
  std::size_t width = min_count_digits;
  for (std::uint64_t limit = 10000; n >= limit && width < 20; limit *= 10) {
    ++width;
  }
  return width;
}

// Writes the digits of n at `out` and returns the end.
char* put_count(char* out, std::uint64_t n) {
  char* const end = out + count_width(n);
  for (char* digit = end; digit != out; n /= 10) {
    *--digit = static_cast<char>('0' + n % 10);
  }
  return end;
}

char* put_separator(char* out, std::string_view separator) {
  std::memcpy(out, separator.data(), separator.size());
  return out + separator.size();
}

}  // namespace

std::string_view format_count(std::int64_t n, count_digits& digits) {
  char* const end = put_count(digits.data(), static_cast<std::uint64_t>(n));
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

void write_run(const open_run& run, text_output& out) {
  const std::string_view first = without_line_feed(run.run_first.view());
  const std::string_view second = without_line_feed(run.run_second.view());
  const std::string_view key = without_line_feed(run.run_key.view());
  const auto count = static_cast<std::uint64_t>(run.run_count);
  const std::size_t size = first.size() + second.size() + key.size() + count_width(count) + 7;
  char* line = out.begin_line(size);
  if (line == nullptr) {
    count_digits digits{};
    out.write_line({first, "\t\t", second, "\t\t(", format_count(run.run_count, digits), ") ", key});
    return;
  }
  // The pieces are padded, so they go over in whole blocks; each block
  // copied over the end is overwritten by the piece behind it.
  line = copy_blocks(line, first.data(), first.size());
  line = put_separator(line, "\t\t");
  line = copy_blocks(line, second.data(), second.size());
  line = put_separator(line, "\t\t(");
  line = put_count(line, count);
  line = put_separator(line, ") ");
  line = copy_blocks(line, key.data(), key.size());
  out.end_line(line);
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
    if (run.run_count > 0 && same_padded(key, run.run_key)) {
      ++run.run_count;
      continue;
    }
    if (run.run_count > 0) {
      write_run(run, out);
    }
    run.run_first.assign_padded(first);
    run.run_second.assign_padded(second);
    run.run_key.assign_padded(key);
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
