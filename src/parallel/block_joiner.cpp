// SPDX-License-Identifier: MIT
#include "parallel/block_joiner.h"

#include <utility>

#include "counting/line_reader.h"
#include "text/dos_text.h"

namespace haufzahl {

block_joiner::block_joiner(byte_sink sink, std::size_t buffer_size)
    : out_(std::move(sink), buffer_size) {}

void block_joiner::join(const counted_block& block) {
  line_.append(block.split.head);
  if (!block.split.has_line_feed) {
    return;
  }
  // The line's end is read as a stream reads it, also when a CR LF came in
  // two blocks.
  if (read_line_end(line_.data(), line_.size()) < line_.size()) {
    line_.pop_back();
  }
  count_line();
  line_.clear();
  if (block.runs.count > 0) {
    join_runs(block.runs, block.records);
  }
  line_.append(block.split.tail);
}

void block_joiner::finish() {
  if (line_.size() > 0) {
    // As in a text_input: the last line gets its line end.
    line_.append(added_line_end);
    count_line();
  }
  if (run_.count > 0) {
    end_run(run_, out_);
  }
  out_.flush();
}

// Counts the line in line_, which ends with its LF.
void block_joiner::count_line() {
  const line_fields fields = cut_line(line_.view());
  if (run_.count > 0) {
    if (continues_run(run_, fields.key)) {
      ++run_.count;
      return;
    }
    end_run(run_, out_);
  }
  // A line too long for the output buffer: the run takes its bytes over.
  begin_run(run_, line_start(fields.first, fields.second, fields.key), out_,
            [this](padded_bytes& into) {
              into = std::move(line_);
              return true;
            });
}

// The block's first run may continue the open run; the records between it
// and the last run pass through as they are; the last run stays open.
void block_joiner::join_runs(const block_runs& runs, std::string_view records) {
  std::size_t passed_from = 0;
  if (continues_run(run_, runs.first.key(records), runs.first.key_size)) {
    run_.count += runs.first.count;
    if (runs.count == 1) {
      return;
    }
    passed_from = runs.first.end;
  }
  end_run(run_, out_);
  out_.write_raw(records.substr(passed_from, runs.last.begin - passed_from));
  // The block's records stay in its slot, so a run too large for the output
  // buffer copies its pieces.
  begin_run(run_, runs.last.start(records), out_, cannot_give_up);
}

}  // namespace haufzahl
