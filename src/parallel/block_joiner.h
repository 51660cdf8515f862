// SPDX-License-Identifier: MIT
// Joins the separately counted blocks of a source, in order, into the one
// target that counting the whole source at once would give.
#pragma once

#include <cstddef>
#include <string_view>

#include "counting/block_runs.h"
#include "scan/padded_bytes.h"
#include "system/byte_streams.h"
#include "text/text_streams.h"

namespace haufzahl {

// What counting one block gave: how it splits at its line ends, the runs
// of its whole lines, and their records, laid out in the target's form.
struct counted_block {
  block_split split;
  block_runs runs;
  std::string_view records;  // followed by readable padding
};

// Owns the line that is still open at the end of the blocks so far, the
// run that is still open, and the output. A block's lines continue the
// open line and the open run; its first run may continue the open run,
// and its last one stays open for the blocks behind it.
class block_joiner {
 public:
  explicit block_joiner(byte_sink sink, std::size_t buffer_size = text_output::default_buffer_size);

  // Adds the next block. Throws stream_error when the output cannot be
  // written and std::bad_alloc when memory runs out.
  void join(const counted_block& block);

  // Ends the input: a last line without a line end is counted as if it had
  // one, the run still open is written, and the output is flushed.
  void finish();

 private:
  void count_line();
  void join_runs(const block_runs& runs, std::string_view records);

  padded_bytes line_;  // raw bytes of the line begun in earlier blocks
  text_output out_;
  open_run run_;
};

}  // namespace haufzahl
