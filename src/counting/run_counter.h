// SPDX-License-Identifier: MIT
// Collapses runs of lines with equal third fields into counted records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "counting/line_reader.h"
#include "counting/record.h"
#include "scan/padded_bytes.h"
#include "text/text_streams.h"

namespace haufzahl {

// The run still open and the record it becomes. begin_run() lays the record
// out in the output buffer, with its count left blank, and end_run() fills
// the count in: each piece is copied once, and lines that only extend the
// run copy nothing. A record too large for the output buffer is held and
// written when the run ends.
struct open_run {
  std::int64_t count = 0;      // lines so far; 0 before the first line
  char* count_at = nullptr;    // the blank count in the output buffer; null when held
  std::string_view run_key;    // the key without its LF: in the output buffer or in held
  std::size_t key_size = 0;    // the key as cut, with its LF where it had one
  std::string_view run_first;  // the held pieces, in held
  std::string_view run_second;
  padded_bytes held;
};

// How a run begins: the pieces of its record, without a LF, followed by
// readable padding, the key's size as cut, and the run's count so far.
struct run_start {
  std::string_view first;
  std::string_view second;
  std::string_view key;
  std::size_t key_size = 0;  // with its LF where it had one
  std::int64_t count = 1;
};

// The start of a run whose first line has these fields, as cut.
inline run_start line_start(std::string_view first, std::string_view second, std::string_view key) {
  using record::without_line_feed;
  // Only the field that reaches the end of the line can hold its LF, and
  // fields behind that are empty: with a key, the other two hold none.
  if (!key.empty()) {
    return {first, second, without_line_feed(key), key.size()};
  }
  return {without_line_feed(first), without_line_feed(second), key, 0};
}

// begin_run() for a record too large for the output buffer: the run holds
// its pieces, in `taken`, the buffer they lie in, where that was given up,
// and otherwise in copies.
void begin_held_run(open_run& run, const run_start& start, padded_bytes* taken);

// For begin_run() where the pieces lie in bytes that stay where they are.
inline bool cannot_give_up(padded_bytes& /*into*/) { return false; }

// How a record is laid out in the output buffer: record::lay_out(), or
// record::lay_out_line() where the pieces allow it.
using record_layout = bool (*)(text_output& out, std::string_view first, std::string_view second,
                               std::string_view key, record::laid_out& where);

// Begins a run by laying its record out in the output buffer. Where it
// does not fit, the run holds the pieces instead: `give_up(into)` may hand
// the buffer they lie in over to `into` and return true, so that a long
// line is taken over instead of copied; where it returns false, the pieces
// are copied. Nothing else may be written to `out` until end_run().
template <class GiveUp>
inline void begin_run(open_run& run, const run_start& start, text_output& out, GiveUp&& give_up,
                      record_layout lay_out = record::lay_out) {
  run.count = start.count;
  run.key_size = start.key_size;
  record::laid_out where;
  if (lay_out(out, start.first, start.second, start.key, where)) {
    run.count_at = where.count;
    run.run_key = {where.key, start.key.size()};
    return;
  }
  padded_bytes taken;
  begin_held_run(run, start, give_up(taken) ? &taken : nullptr);
}

// Whether a line with `key` belongs to the open run: the keys are equal
// byte for byte, as cut.
inline bool continues_run(const open_run& run, std::string_view key) {
  return key.size() == run.key_size &&
         same_padded(key.data(), run.run_key.data(), run.run_key.size()) &&
         (run.run_key.size() == key.size() || key.back() == '\n');
}

// The same for a key given as its piece and its size as cut.
inline bool continues_run(const open_run& run, std::string_view key_piece, std::size_t key_size) {
  return key_size == run.key_size && key_piece.size() == run.run_key.size() &&
         same_padded(key_piece.data(), run.run_key.data(), key_piece.size());
}

// end_run() for records held as copies or with counts of five digits or more.
void end_rare_run(open_run& run, text_output& out);

// Ends the open run by completing its record, with its count.
inline void end_run(open_run& run, text_output& out) {
  // One branch on both, as neither is ever the case in a long stretch of runs.
  if ((static_cast<unsigned>(run.count_at == nullptr) |
       static_cast<unsigned>(run.count >= record::first_wide_count)) != 0) [[unlikely]] {
    end_rare_run(run, out);
    return;
  }
  // The common case: four digits into the blank that the record holds.
  record::fill_count(run.count_at, static_cast<std::uint64_t>(run.count));
}

// Reads every line of `input` through a line_reader and writes one record
// per run of consecutive lines whose keys are equal byte for byte.
void count_runs(text_input& input, text_output& out);

}  // namespace haufzahl
