#include "run_counter.h"

#include <cstring>
#include <utility>

namespace haufzahl {

namespace {

constexpr std::size_t min_count_digits = 4;
constexpr std::size_t widest_count = 19;       // digits of the largest 64-bit count
constexpr std::size_t record_punctuation = 7;  // two TAB pairs, the parentheses and a space

std::string_view without_line_feed(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
  }
  return piece;
}

// The number of digits format_count gives for n.
std::size_t count_width(std::uint64_t n) {
  std::size_t width = min_count_digits;
  for (std::uint64_t limit = 10000; n >= limit && width < widest_count; limit *= 10) {
    ++width;
  }
  return width;
}

// Writes the digits of n at `out` and returns the end; two at a time, as
// nearly every count has four.
char* put_count(char* out, std::uint64_t n) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* const end = out + count_width(n);
  char* digit = end;
  while (digit - out >= 2) {
    digit -= 2;
    std::memcpy(digit, pairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (digit != out) {
    *out = static_cast<char>('0' + n);
  }
  return end;
}

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

std::string_view format_count(std::int64_t n, count_digits& digits) {
  char* const end = put_count(digits.data(), static_cast<std::uint64_t>(n));
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

void open_new_run(open_run& run, std::string_view first, std::string_view second,
                  std::string_view key, text_output& out) {
  const std::string_view first_piece = without_line_feed(first);
  const std::string_view second_piece = without_line_feed(second);
  const std::string_view key_piece = without_line_feed(key);
  run.run_count = 1;
  run.key_size = key.size();
  const std::size_t size = first_piece.size() + second_piece.size() + key_piece.size() +
                           min_count_digits + record_punctuation;
  char* line = out.begin_line(size + widest_count - min_count_digits);
  if (line == nullptr) {
    run.count_at = nullptr;
    run.run_first.assign_padded(first_piece);
    run.run_second.assign_padded(second_piece);
    run.held_key.assign_padded(key_piece);
    run.run_key = run.held_key.view();
    return;
  }
  // The pieces go over in whole blocks; what a block copies past the end
  // of its piece is overwritten by the piece behind it.
  line = copy_blocks(line, first_piece.data(), first_piece.size());
  line = put_text(line, "\t\t");
  line = copy_blocks(line, second_piece.data(), second_piece.size());
  line = put_text(line, "\t\t(");
  run.count_at = line;
  line = put_text(line + min_count_digits, ") ");
  run.run_key = {line, key_piece.size()};
  line = copy_blocks(line, key_piece.data(), key_piece.size());
  out.end_line(line);
}

void write_run(open_run& run, text_output& out) {
  const auto count = static_cast<std::uint64_t>(run.run_count);
  if (run.count_at != nullptr) {
    const std::size_t width = count_width(count);
    if (width > min_count_digits) {
      out.widen_last_line(run.count_at + min_count_digits, width - min_count_digits);
    }
    put_count(run.count_at, count);
    return;
  }
  count_digits digits{};
  out.write_line({run.run_first.view(), "\t\t", run.run_second.view(), "\t\t(",
                  format_count(run.run_count, digits), ") ", run.run_key});
}

void count_runs(text_input& input, text_output& out) {
  // The reader is local and never leaves this loop, so it lives in registers.
  line_reader in(input);
  open_run run;
  while (in.read_line()) {
    in.next_field();
    const std::string_view first = in.field();
    in.next_field();
    const std::string_view second = in.field();
    in.next_field();
    const std::string_view key = in.field();
    if (run.run_count > 0) {
      if (continues_run(run, key)) {
        ++run.run_count;
        continue;
      }
      write_run(run, out);
    }
    open_new_run(run, first, second, key, out);
  }
  if (run.run_count > 0) {
    write_run(run, out);
  }
}

void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes) {
  text_input input(std::move(source), sizes.read_block);
  text_output output(std::move(sink), sizes.write_buffer);
  count_runs(input, output);
  output.flush();
}

}  // namespace haufzahl
