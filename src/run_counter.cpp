// SPDX-License-Identifier: MIT
#include "run_counter.h"

#include <utility>

namespace haufzahl {

namespace {

using record::without_line_feed;

// Notes nothing: the plain count.
struct no_extents {
  void opened(std::string_view /*first*/, std::string_view /*second*/, std::string_view /*key*/,
              const text_output& /*out*/) {}
  void closed(const open_run& /*run*/, const text_output& /*out*/) {}
  void done() {}
};

// Notes the extents of a block's first and last run.
class block_extents {
 public:
  block_extents(block_runs& runs, const text_output& out) : runs_(runs), base_(out.written()) {
    runs_ = {};
  }

  void opened(std::string_view first, std::string_view second, std::string_view key,
              const text_output& out) {
    current_.begin = out.written() - base_;
    current_.first_size = without_line_feed(first).size();
    current_.second_size = without_line_feed(second).size();
    current_.key_piece_size = without_line_feed(key).size();
    current_.key_size = key.size();
  }

  void closed(const open_run& run, const text_output& out) {
    current_.count = run.run_count;
    current_.end = out.written() - base_;
    if (runs_.runs == 0) {
      runs_.first = current_;
    }
    ++runs_.runs;
  }

  void done() { runs_.last = current_; }

 private:
  block_runs& runs_;
  std::size_t base_;
  run_extent current_;
};

// Opens a run whose record does not fit into the output buffer with the
// bytes the reader holds, instead of a copy of them, where it can.
bool take_over_line(open_run& run, text_input& input, std::string_view first,
                    std::string_view second, std::string_view key) {
  padded_bytes line;
  if (!input.give_up_line(line)) {
    return false;
  }
  take_over_run(run, line, first, second, key);
  return true;
}

template <class Extents>
void count_lines(text_input& input, text_output& out, Extents& extents) {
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
      extents.closed(run, out);
    }
    extents.opened(first, second, key, out);
    if (!lay_out_run(run, first, second, key, out) &&
        !take_over_line(run, input, first, second, key)) {
      hold_run(run, without_line_feed(first), without_line_feed(second), without_line_feed(key));
    }
  }
  if (run.run_count > 0) {
    write_run(run, out);
    extents.closed(run, out);
  }
  extents.done();
}

}  // namespace

void hold_run(open_run& run, std::string_view first_piece, std::string_view second_piece,
              std::string_view key_piece) {
  run.count_at = nullptr;
  run.held.clear();
  run.held.append(first_piece);
  run.held.append(second_piece);
  run.held.append(key_piece);
  const std::string_view held = run.held.view();
  run.run_first = held.substr(0, first_piece.size());
  run.run_second = held.substr(first_piece.size(), second_piece.size());
  run.run_key = held.substr(first_piece.size() + second_piece.size());
}

void take_over_run(open_run& run, padded_bytes& line, std::string_view first,
                   std::string_view second, std::string_view key) {
  run.count_at = nullptr;
  run.run_count = 1;
  run.key_size = key.size();
  run.run_first = without_line_feed(first);
  run.run_second = without_line_feed(second);
  run.run_key = without_line_feed(key);
  run.held = std::move(line);
}

void write_rare_run(open_run& run, text_output& out) {
  const auto count = static_cast<std::uint64_t>(run.run_count);
  if (run.count_at != nullptr) {
    record::fill_wide_count(out, run.count_at, count);
    return;
  }
  record::count_digits digits{};
  record::write_record(out, run.run_first, run.run_second,
                       record::format_count(run.run_count, digits), run.run_key);
}

void count_runs(text_input& input, text_output& out) {
  no_extents none;
  count_lines(input, out, none);
}

void count_runs(text_input& input, text_output& out, block_runs& runs) {
  block_extents extents(runs, out);
  count_lines(input, out, extents);
}

void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes) {
  text_input input(std::move(source), sizes.read_block);
  text_output output(std::move(sink), sizes.write_buffer);
  count_runs(input, output);
  output.flush();
}

}  // namespace haufzahl
