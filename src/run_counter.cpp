// SPDX-License-Identifier: MIT
#include "run_counter.h"

#include <utility>

namespace haufzahl {

namespace {

// Notes nothing: the plain count.
struct no_extents {
  void opened(const run_start& /*start*/, const text_output& /*out*/) {}
  void closed(const open_run& /*run*/, const text_output& /*out*/) {}
  void done() {}
};

// Notes the extents of a block's first and last run.
class block_extents {
 public:
  block_extents(block_runs& runs, const text_output& out) : runs_(runs), base_(out.written()) {
    runs_ = {};
  }

  void opened(const run_start& start, const text_output& out) {
    current_.begin = out.written() - base_;
    current_.first_size = start.first.size();
    current_.second_size = start.second.size();
    current_.key_piece_size = start.key.size();
    current_.key_size = start.key_size;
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

template <class Input, class Extents>
void count_lines(Input& input, text_output& out, Extents& extents) {
  // The reader is local and never leaves this loop, so it lives in registers.
  basic_line_reader<Input> in(input);
  open_run run;
  // A run whose record does not fit into the output buffer takes over the
  // bytes the reader holds, where it can, instead of copying them.
  const auto give_up_line = [&input](padded_bytes& into) { return input.give_up_line(into); };
  const auto begin = [&](const line_fields& fields) {
    const run_start start = line_start(fields.first, fields.second, fields.key);
    extents.opened(start, out);
    begin_run(run, start, out, give_up_line);
  };
  // The first line opens the first run, so that each line behind it only
  // continues the open run or ends it.
  if (in.read_line()) {
    begin(in.cut_fields());
    while (in.read_line()) {
      const line_fields fields = in.cut_fields();
      if (continues_run(run, fields.key)) {
        ++run.run_count;
        continue;
      }
      end_run(run, out);
      extents.closed(run, out);
      begin(fields);
    }
    end_run(run, out);
    extents.closed(run, out);
  }
  extents.done();
}

}  // namespace

void begin_held_run(open_run& run, const run_start& start, padded_bytes* taken) {
  run.count_at = nullptr;
  if (taken != nullptr) {
    // Moving the bytes keeps them where they are, and the pieces with them.
    run.held = std::move(*taken);
    run.run_first = start.first;
    run.run_second = start.second;
    run.run_key = start.key;
    return;
  }
  run.held.clear();
  run.held.append(start.first);
  run.held.append(start.second);
  run.held.append(start.key);
  const std::string_view held = run.held.view();
  run.run_first = held.substr(0, start.first.size());
  run.run_second = held.substr(start.first.size(), start.second.size());
  run.run_key = held.substr(start.first.size() + start.second.size());
}

void end_rare_run(open_run& run, text_output& out) {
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

void count_runs(block_reader& input, text_output& out, block_runs& runs) {
  block_extents extents(runs, out);
  count_lines(input, out, extents);
}

}  // namespace haufzahl
