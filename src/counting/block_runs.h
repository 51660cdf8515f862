// SPDX-License-Identifier: MIT
// What counting one block of a larger source notes of its first and last
// run, so that the blocks can be joined in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "counting/record.h"
#include "counting/run_counter.h"
#include "text/block_reader.h"
#include "text/text_streams.h"

namespace haufzahl {

// Where the record of a run lies in the output of count_runs(), and what
// joining it with the runs of neighbouring blocks needs to know of it.
struct run_extent {
  std::int64_t count = 0;
  std::size_t begin = 0;  // the record's first byte, counted from the start of the output
  std::size_t end = 0;    // one past its line end
  std::size_t first_size = 0;
  std::size_t second_size = 0;
  std::size_t key_piece_size = 0;  // the key as written, without a LF
  std::size_t key_size = 0;        // the key as cut, with its LF where it had one

  // How the run begins, out of the output `records`, so that the runs of
  // the blocks behind can continue it.
  [[nodiscard]] run_start start(std::string_view records) const {
    return {records.substr(begin, first_size),
            records.substr(begin + record::second_offset(first_size), second_size), key(records),
            key_size, count};
  }
  // The key as written, out of `records`.
  [[nodiscard]] std::string_view key(std::string_view records) const {
    return records.substr(begin + record::key_offset(end - begin, key_piece_size), key_piece_size);
  }
};

// What a block's lines gave: the number of runs, the first and the last.
struct block_runs {
  std::int64_t count = 0;
  run_extent first;
  run_extent last;
};

// count_runs() for one block of a larger source: also notes in `runs`
// where the first and the last run's records lie in the output. The walk
// of its lines is run_counter.cpp's, with block_extents as the notes.
void count_runs(block_reader& input, text_output& out, block_runs& runs);

// Notes the extents of a block's first and last run for that walk. A run notes only the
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

  // `runs` more runs closed, none of them the block's first, whose
  // records lie between the first's and the last's.
  void closed_within(std::int64_t runs) { closed_ += runs; }

  // `run` is the last run, ended, where the block held a whole line.
  void done(const open_run& run, const text_output& out) {
    runs_ = {};
    runs_.count = closed_;
    if (closed_ > 0) {
      runs_.first = first_;
      runs_.last = ended(run, out);
    }
  }

 private:
  // The extent of `run`, just ended: its record is the last one in `out`.
  [[nodiscard]] run_extent ended(const open_run& run, const text_output& out) const {
    run_extent extent = open_;
    extent.count = run.count;
    extent.end = out.written() - base_;
    const std::size_t pieces = extent.first_size + extent.second_size + extent.key_piece_size;
    extent.begin = extent.end - record::size(pieces, static_cast<std::uint64_t>(run.count));
    return extent;
  }

  block_runs& runs_;
  std::size_t base_;
  run_extent open_;          // the sizes of the open run's pieces
  std::int64_t closed_ = 0;  // runs ended so far
  run_extent first_;
};

}  // namespace haufzahl
