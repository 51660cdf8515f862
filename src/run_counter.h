// SPDX-License-Identifier: MIT
// Collapses runs of lines with equal third fields into counted records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "line_reader.h"
#include "padded_bytes.h"
#include "record.h"
#include "text_file.h"

namespace haufzahl {

// The run still open and the record it becomes. The record is laid out in
// the output buffer as soon as the run opens, with its count left blank,
// and the count goes in when the run closes: each piece is copied once, and
// lines that only extend the run copy nothing. A record too large for the
// output buffer is held and written when the run closes.
struct open_run {
  std::int64_t run_count = 0;  // 0 before the first line
  char* count_at = nullptr;    // the blank count in the output buffer; null when held
  std::string_view run_key;    // the key without its LF: in the output buffer or in held
  std::size_t key_size = 0;    // the key as cut, with its LF where it had one
  std::string_view run_first;  // the held pieces, in held
  std::string_view run_second;
  padded_bytes held;
};

// Opens a run whose record is too large for the output buffer by keeping
// copies of its pieces, the fields without a LF.
void hold_run(open_run& run, std::string_view first_piece, std::string_view second_piece,
              std::string_view key_piece);

// Opens a run, held, whose fields lie in `line`: the run takes the bytes
// over instead of copying them, and `line` is left empty.
void take_over_run(open_run& run, padded_bytes& line, std::string_view first,
                   std::string_view second, std::string_view key);

// Opens a run with the fields of its first line, which must be followed by
// readable padding, as the reader's lines are, by laying its record out in
// the output buffer. False when the record does not fit there: the run
// then still needs its pieces held (hold_run(), take_over_run()).
inline bool lay_out_run(open_run& run, std::string_view first, std::string_view second,
                        std::string_view key, text_output& out) {
  using record::without_line_feed;
  const std::string_view key_piece = without_line_feed(key);
  run.run_count = 1;
  run.key_size = key.size();
  record::laid_out where;
  if (!record::lay_out(out, without_line_feed(first), without_line_feed(second), key_piece,
                       where)) {
    return false;
  }
  run.count_at = where.count;
  run.run_key = {where.key, key_piece.size()};
  return true;
}

// Opens a run as lay_out_run() does, or, where its record does not fit,
// with copies of its pieces.
inline void open_new_run(open_run& run, std::string_view first, std::string_view second,
                         std::string_view key, text_output& out) {
  using record::without_line_feed;
  if (!lay_out_run(run, first, second, key, out)) {
    hold_run(run, without_line_feed(first), without_line_feed(second), without_line_feed(key));
  }
}

// Whether a line with `key` belongs to the open run: the keys are equal
// byte for byte, as cut.
inline bool continues_run(const open_run& run, std::string_view key) {
  return key.size() == run.key_size &&
         same_blocks(key.data(), run.run_key.data(), run.run_key.size()) &&
         (run.run_key.size() == key.size() || key.back() == '\n');
}

// The same for a key given as its piece and its size as cut.
inline bool continues_run(const open_run& run, std::string_view key_piece, std::size_t key_size) {
  return key_size == run.key_size && key_piece.size() == run.run_key.size() &&
         same_blocks(key_piece.data(), run.run_key.data(), key_piece.size());
}

// write_run() for records held as copies or with counts of five digits or more.
void write_rare_run(open_run& run, text_output& out);

// Completes the record of `run` with its count. Nothing else may be written
// to `out` while a run is open.
inline void write_run(open_run& run, text_output& out) {
  if (run.count_at == nullptr || run.run_count >= record::first_wide_count) {
    write_rare_run(run, out);
    return;
  }
  // The common case: four digits into the blank that the record holds.
  record::fill_count(run.count_at, static_cast<std::uint64_t>(run.run_count));
}

// Reads every line of `input` through a line_reader and writes one record
// per run of consecutive lines whose keys are equal byte for byte.
void count_runs(text_input& input, text_output& out);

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

  // The pieces, out of the output `records`.
  [[nodiscard]] std::string_view first(std::string_view records) const {
    return records.substr(begin, first_size);
  }
  [[nodiscard]] std::string_view second(std::string_view records) const {
    return records.substr(begin + record::second_offset(first_size), second_size);
  }
  [[nodiscard]] std::string_view key(std::string_view records) const {
    return records.substr(begin + record::key_offset(end - begin, key_piece_size), key_piece_size);
  }
};

// What a block's lines gave: the number of runs, the first and the last.
struct block_runs {
  std::int64_t runs = 0;
  run_extent first;
  run_extent last;
};

// count_runs() for one block of a larger source: also notes in `runs`
// where the first and the last run's records lie in the output.
void count_runs(text_input& input, text_output& out, block_runs& runs);

struct buffer_sizes {
  std::size_t read_block = text_input::default_block_size;
  std::size_t write_buffer = text_output::default_buffer_size;
};

// The whole pipeline: raw source bytes in, raw target bytes out, flushed.
void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes = {});

}  // namespace haufzahl
