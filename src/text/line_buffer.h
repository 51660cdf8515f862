// SPDX-License-Identifier: MIT
// The buffer and byte index that both readers of a source, the stream's
// (text_input) and a block's (block_reader), hand out their lines from.
#pragma once

#include <algorithm>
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
  // up. `marks` gets the line's TABs, bit i for its byte i, and every bit
  // from the line's end up; 0 when the line is longer than
  // byte_index::near_bytes.
  bool next_indexed_line(std::string_view& line, std::uint64_t& marks);

  class short_lines;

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

// The lines of a line_buffer that its index holds and that are at most
// byte_index::near_bytes long, handed out with their marks as
// next_indexed_line() hands them out, for the walks over many lines: the
// position and the index's words are copies in locals, so that they stay
// in registers, where the buffer's own would be loaded again after every
// byte stored into a line. A longer line ends the walk as the end of the
// index does. The position goes back to the buffer when the walk ends; the
// buffer may not be read or given up while it goes on.
class line_buffer::short_lines {
 public:
  // A position past the index, where a long line that the reader handed
  // out ended, shows no lines: the walk starts at the index's end, and the
  // buffer keeps its own position.
  explicit short_lines(line_buffer& buffer)
      : buffer_(buffer),
        bytes_(buffer.buffer_.get()),
        line_feeds_(buffer.index_.line_feed_words()),
        tabs_(buffer.index_.tab_words()),
        begin_(std::min(buffer.begin_, buffer.index_.covered())) {}
  short_lines(const short_lines&) = delete;
  short_lines& operator=(const short_lines&) = delete;
  short_lines(short_lines&&) = delete;
  short_lines& operator=(short_lines&&) = delete;
  ~short_lines() { buffer_.begin_ = std::max(buffer_.begin_, begin_); }

  // The next line, as next_indexed_line() hands it out, but for the CR of
  // a CR LF: the line's size counts the two as one LF, where the CR stays,
  // so that nothing is stored into the line. Whoever reads the line's last
  // byte must take it for a LF, or store one there first.
  bool next_line_as_it_lies(char*& line, std::size_t& line_size, std::uint64_t& marks) {
    // As the index shows nothing past its end, the position never passes
    // it, and the bits of the index's words need no check of where it ends.
    // The top bit stands for any LF beyond near_bytes, so that the count
    // needs no check for a word without one.
    constexpr std::uint64_t beyond = std::uint64_t{1} << (byte_index::bits_per_word - 1);
    std::size_t size =
        static_cast<unsigned>(__builtin_ctzll(byte_index::near(line_feeds_, begin_) | beyond)) + 1;
    if (size > byte_index::near_bytes) {
      return false;
    }
    char* const start = bytes_ + begin_;
    // The TABs above near_bytes lie beyond the line's end, where every bit
    // is a mark anyway.
    const std::uint64_t tabs = byte_index::near(tabs_, begin_);
    begin_ += size;
    size = read_line_length(start, size);
    marks = tabs | ~std::uint64_t{0} << size;
    line = start;
    line_size = size;
    return true;
  }

  // The next line, with the LF of a CR LF stored over its CR, as deliver()
  // has it.
  bool next_indexed_line(std::string_view& line, std::uint64_t& marks) {
    char* start = nullptr;
    std::size_t size = 0;
    if (!next_line_as_it_lies(start, size, marks)) {
      return false;
    }
    // Stored only where it changes a byte: a load over a byte just stored
    // waits until the store is done.
    if (start[size - 1] != line_feed) {
      start[size - 1] = line_feed;
    }
    line = {start, size};
    return true;
  }

  // Marks come with every line, so fields are never found by scanning.
  [[nodiscard]] const char* find_tab(const char* from, const char* last) const {
    return buffer_.find_tab(from, last);
  }

 private:
  line_buffer& buffer_;
  char* bytes_;
  const std::uint64_t* line_feeds_;
  const std::uint64_t* tabs_;
  std::size_t begin_;
};

inline bool line_buffer::next_indexed_line(std::string_view& line, std::uint64_t& marks) {
  if (short_lines(*this).next_indexed_line(line, marks)) {
    return true;
  }
  std::size_t line_feed = 0;
  if (!index_.next_line_feed(begin_, line_feed)) {
    return false;
  }
  // A long line: its fields are found by scanning the index.
  deliver(line, line_feed);
  marks = 0;
  return true;
}

}  // namespace haufzahl
