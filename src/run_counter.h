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

// The run still open and the record it becomes. The record is laid out in
// the output buffer as soon as the run opens, with its count left blank,
// and the count goes in when the run closes: each piece is copied once, and
// lines that only extend the run copy nothing. A record too large for the
// output buffer is held as copies and written when the run closes.
struct open_run {
  std::int64_t run_count = 0;  // 0 before the first line
  char* count_at = nullptr;    // the blank count in the output buffer; null when held
  std::string_view run_key;    // the key without its LF: in the output buffer or held_key
  std::size_t key_size = 0;    // the key as cut, with its LF where it had one
  padded_bytes run_first;      // the held copies
  padded_bytes run_second;
  padded_bytes held_key;
};

// Opens a run with the fields of its first line, which must be followed by
// readable padding, as the reader's lines are.
void open_new_run(open_run& run, std::string_view first, std::string_view second,
                  std::string_view key, text_output& out);

// Whether a line with `key` belongs to the open run: the keys are equal
// byte for byte, as cut.
inline bool continues_run(const open_run& run, std::string_view key) {
  return key.size() == run.key_size &&
         same_blocks(key.data(), run.run_key.data(), run.run_key.size()) &&
         (run.run_key.size() == key.size() || key.back() == '\n');
}

// Completes the record of `run`: field 1, two TABs, field 2, two TABs, the
// count in parentheses and a space, the key, and one line end. A LF that the
// cut left in a piece is not written there; the record ends with exactly one.
// Nothing else may be written to `out` while a run is open.
void write_run(open_run& run, text_output& out);

// Reads every line of `input` through a line_reader and writes one record
// per run of consecutive lines whose keys are equal byte for byte.
void count_runs(text_input& input, text_output& out);

struct buffer_sizes {
  std::size_t read_block = text_input::default_block_size;
  std::size_t write_buffer = text_output::default_buffer_size;
};

// The whole pipeline: raw source bytes in, raw target bytes out, flushed.
void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes = {});

}  // namespace haufzahl
