// SPDX-License-Identifier: MIT
// The reader of one block of a larger source, for the block pipeline: the
// whole lines within the block, and the raw pieces it shares with its
// neighbours.
#pragma once

#include <cstddef>
#include <string_view>

#include "scan/padded_bytes.h"
#include "text/line_buffer.h"

namespace haufzahl {

// How a block of a source splits at its line ends.
struct block_split {
  std::string_view head;  // up to and with the first LF; the whole block when it has none
  std::string_view tail;  // behind the last LF
  bool has_line_feed = false;
  bool ends_input = false;  // a 0x1A ended the block
};

// Holds one block of a larger source, read into its room by someone else,
// and hands out the whole lines between the block's first and its last LF
// as text_input would. The pieces in front of and behind them belong to
// lines of other blocks and are returned raw. The buffer is reused block
// after block, so it is allocated once.
class block_reader : public line_buffer {
 public:
  explicit block_reader(std::size_t block_size) : line_buffer(block_size) {}

  // The buffer for one block of raw source bytes, block_size() of them.
  [[nodiscard]] char* block_buffer() { return buffer_.get(); }
  [[nodiscard]] std::size_t block_size() const { return indexed_size_; }

  // Takes the `size` raw bytes put at block_buffer() as the next block: the
  // first 0x1A ends it, and the lines handed out from now on are its own.
  block_split take_block(std::size_t size);

  // Points `line` at the next whole line of the block, its LF included, and
  // returns true; false when there is none left. The index covers the
  // whole block, so its LFs are all there. `marks` as next_indexed_line()
  // gives them.
  bool next_line(std::string_view& line, std::uint64_t& marks) {
    return next_indexed_line(line, marks);
  }

  // False: the block's buffer is reused for the next block, and its pieces
  // are joined from there, so no line's bytes can be handed over.
  static bool hand_over_line(padded_bytes& /*into*/) { return false; }
};

}  // namespace haufzahl
