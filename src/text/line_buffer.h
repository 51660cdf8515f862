// SPDX-License-Identifier: MIT
// The buffer and byte index that both readers of a source, the stream's
// (text_input) and a block's (block_reader), hand out their lines from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "scan/byte_index.h"
#include "scan/byte_scan.h"
#include "text/dos_text.h"

namespace haufzahl {

// Raw source bytes in a page-aligned buffer, with an index of the LFs and
// TABs of its first indexed_size bytes. Each line is handed out as a
// text-mode stream delivers it (read_line_end()). The readers built on it decide which bytes the
// buffer holds and what happens when the index has no LF left.
class line_buffer {
 public:
  // The first TAB in [from, last), a range of the line last handed out, or
  // `last` when there is none.
  [[nodiscard]] const char* find_tab(const char* from, const char* last) const {
    const char* const base = buffer_.get();
    const auto limit = static_cast<std::size_t>(last - base);
    if (limit > index_.covered()) {
      return find_tab_beyond_index(from, last);
    }
    return base + index_.next_tab(static_cast<std::size_t>(from - base), limit);
  }

  // Points `line` at the next line whose LF the index holds and returns
  // true; false when it holds no more. The lines it hands out stay where
  // they are until the reader goes beyond the index or gives its buffer
  // up. `marks` gets the line's TABs, bit i for its byte i, and one more
  // bit behind the line; 0 when the line is 64 bytes or longer.
  bool next_indexed_line(std::string_view& line, std::uint64_t& marks) {
    const std::size_t start = begin_;
    std::size_t line_feed = 0;
    if (!index_.next_line_feed(start, line_feed)) {
      return false;
    }
    deliver(line, line_feed);
    // Its LF is indexed, so all of the line is. The TABs are read from the
    // same place of the index as the LF was.
    marks = 0;
    if (line.size() < byte_index::bits_per_word) [[likely]] {
      const std::uint64_t end = std::uint64_t{1} << line.size();
      marks = (index_.tabs_at(start) & (end - 1)) | end;
    }
    return true;
  }

 protected:
  // Room behind the usable bytes: for the line feed that a last line
  // without one is given, and for the scans that read ahead.
  static constexpr std::size_t spare_bytes = 1 + scan_padding;

  // A buffer of `indexed_size` usable bytes, and an index that covers them.
  explicit line_buffer(std::size_t indexed_size);

  // Hands out the bytes up to the LF at `line_feed_at`, read as text mode
  // reads a line's end.
  void deliver(std::string_view& line, std::size_t line_feed_at) {
    char* const start = buffer_.get() + begin_;
    line = {start, read_line_end(start, line_feed_at + 1 - begin_)};
    begin_ = line_feed_at + 1;
  }

  struct free_deleter {
    void operator()(char* bytes) const;
  };

  std::size_t indexed_size_;
  std::unique_ptr<char, free_deleter> buffer_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte held
  byte_index index_;       // of the buffer's first block; beyond it, bytes are scanned

 private:
  [[nodiscard]] const char* find_tab_beyond_index(const char* from, const char* last) const;
};

}  // namespace haufzahl
