// SPDX-License-Identifier: MIT
#include "run_counter.h"

#include <utility>

namespace haufzahl {

namespace {

// Notes nothing: the plain count.
struct no_extents {
  void opened(const run_start& /*start*/) {}
  void closed(const open_run& /*run*/, const text_output& /*out*/) {}
  void done(const open_run& /*run*/, const text_output& /*out*/) {}
};

// Notes the extents of a block's first and last run. A run notes only the
// sizes of its pieces when it begins; where its record lies is worked out
// from them when that is needed, when the first run ends and when the
// block is done, so that the runs between cost next to nothing.
class block_extents {
 public:
  block_extents(block_runs& runs, const text_output& out) : runs_(runs), base_(out.written()) {}

  void opened(const run_start& start) {
    open_.first_size = start.first.size();
    open_.second_size = start.second.size();
    open_.key_piece_size = start.key.size();
    open_.key_size = start.key_size;
  }

  void closed(const open_run& run, const text_output& out) {
    if (closed_ == 0) [[unlikely]] {
      first_ = ended(run, out);
    }
    ++closed_;
  }

  // `run` is the last run, ended, where the block held a whole line.
  void done(const open_run& run, const text_output& out) {
    runs_ = {};
    runs_.runs = closed_;
    if (closed_ > 0) {
      runs_.first = first_;
      runs_.last = ended(run, out);
    }
  }

 private:
  // The extent of `run`, just ended: its record is the last one in `out`.
  [[nodiscard]] run_extent ended(const open_run& run, const text_output& out) const {
    run_extent extent = open_;
    extent.count = run.run_count;
    extent.end = out.written() - base_;
    const std::size_t pieces = extent.first_size + extent.second_size + extent.key_piece_size;
    extent.begin = extent.end - record::size(pieces, static_cast<std::uint64_t>(run.run_count));
    return extent;
  }

  block_runs& runs_;
  std::size_t base_;
  run_extent open_;          // the sizes of the open run's pieces
  std::int64_t closed_ = 0;  // runs ended so far
  run_extent first_;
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
    extents.opened(start);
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
  extents.done(run, out);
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
