// SPDX-License-Identifier: MIT
#include "text/block_reader.h"

#include <algorithm>
#include <cstring>

#include "scan/byte_scan.h"
#include "text/dos_text.h"

namespace haufzahl {

// Cuts the block at its first and last LF and sets begin_, end_ and the index so that next_line()
// walks only the lines between; head and tail are views into the buffer.
block_split block_reader::take_block(std::size_t size) {
  char* const bytes = buffer_.get();
  size = std::min(size, indexed_size_);
  block_split split;
  const std::size_t text = text_bytes(bytes, size);
  split.ends_input = text < size;
  size = text;
  std::memset(bytes + size, 0, scan_padding);
  const char* const end = bytes + size;
  const char* const first = find_byte(bytes, end, line_feed);
  if (first == end) {
    split.head = {bytes, size};
    begin_ = end_ = 0;
    index_.build(bytes, 0);
    return split;
  }
  const char* const last = find_last_byte(first, end, line_feed);
  split.has_line_feed = true;
  split.head = {bytes, static_cast<std::size_t>(first + 1 - bytes)};
  split.tail = {last + 1, static_cast<std::size_t>(end - last - 1)};
  begin_ = split.head.size();
  // For "ab\ncd\nef", begin_ is 3 and end_ is 6, which leaves "cd\n"; with a single LF the two are
  // equal and no line is left.
  end_ = static_cast<std::size_t>(last + 1 - bytes);
  // The index starts at the block's first byte; the lines start behind the
  // head.
  index_.build(bytes, end_);
  return split;
}

}  // namespace haufzahl
