// Collapses runs of lines with equal third fields into counted records.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "line_reader.h"
#include "padded_bytes.h"
#include "text_file.h"

namespace haufzahl {

// Enough room for any 64-bit run length in decimal.
using count_digits = std::array<char, 20>;

// The run length n (at least 1) in decimal with at least four digits,
// zeros in front: 1 gives 0001, 10000 gives 10000. Points into `digits`.
std::string_view format_count(std::int64_t n, count_digits& digits);

// The run still open: the pieces of its first line and its length so far.
struct open_run {
  std::int64_t run_count = 0;  // 0 before the first line
  padded_bytes run_first;
  padded_bytes run_second;
  padded_bytes run_key;  // as cut, so usually with the line's LF
};

// Writes the record of `run`: field 1, two TABs, field 2, two TABs, the count
// in parentheses and a space, the key, and one line end. A LF that the cut
// left in a piece is not written there; the record ends with exactly one.
void write_run(const open_run& run, text_output& out);

// Reads every line of `in` and writes one record per run of consecutive
// lines whose keys are equal byte for byte.
void count_runs(line_reader& in, text_output& out);

struct buffer_sizes {
  std::size_t read_block = text_input::default_block_size;
  std::size_t write_buffer = text_output::default_buffer_size;
};

// The whole pipeline: raw source bytes in, raw target bytes out, flushed.
void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes = {});

}  // namespace haufzahl
