// SPDX-License-Identifier: MIT
// DOS text-mode files over raw byte streams: CR LF or LF in, CR LF out, and
// the first 0x1A byte ends the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "byte_index.h"
#include "byte_scan.h"
#include "byte_source.h"
#include "padded_bytes.h"

namespace haufzahl {

// The byte that ends the input of a text-mode stream.
inline constexpr char end_of_file_mark = '\x1a';

// Reads with `read(dst, size, done)`, `done` being the bytes read so far,
// into `dst` until `capacity` bytes are there or the input ends: `read`
// gives 0, or, with `stop_at_mark`, a 0x1A has come. A source read in order
// is not read past one, as what follows may never come. Returns the bytes
// read; `ended` tells whether the input ended.
template <class Read>
std::size_t fill_text(Read read, char* dst, std::size_t capacity, bool stop_at_mark, bool& ended) {
  std::size_t filled = 0;
  ended = false;
  while (filled < capacity && !ended) {
    const std::size_t got = read(dst + filled, capacity - filled, filled);
    ended =
        got == 0 || (stop_at_mark && std::memchr(dst + filled, end_of_file_mark, got) != nullptr);
    filled += got;
  }
  return filled;
}

// How a block of a source splits at its line ends.
struct block_split {
  std::string_view head;  // up to and with the first LF; the whole block when it has none
  std::string_view tail;  // behind the last LF
  bool has_line_feed = false;
  bool ends_input = false;  // a 0x1A ended the block
};

// Reads a source in large blocks and hands it out line by line. Each line is
// delivered as a text-mode stream would deliver it: a CR LF at its end
// becomes one LF, every other CR stays, and nothing at or behind the first
// 0x1A is delivered. A last line without a line end gets one.
class text_input {
 public:
  static constexpr std::size_t default_block_size = std::size_t{1} << 20U;

  explicit text_input(byte_source source, std::size_t block_size = default_block_size);

  // Points `line` at the next line, its LF included, and returns true; returns
  // false at the end of the input. The view stays valid until the next call,
  // and scan_padding readable bytes follow it.
  bool next_line(std::string_view& line) {
    std::size_t line_feed = 0;
    if (!index_.take_line_feed(line_feed)) {
      return next_line_beyond_index(line);
    }
    deliver(line, line_feed);
    return true;
  }

  // Room for one block of raw source bytes, block_size() of them, for
  // take_block(). The input then comes from there instead of its source.
  [[nodiscard]] char* block_room() { return buffer_.get(); }
  [[nodiscard]] std::size_t block_size() const { return block_size_; }

  // Takes the `size` raw bytes put at block_room() as one block of a larger
  // source: the first 0x1A ends it, next_line() hands out the whole lines
  // between its first and its last LF, and the pieces in front of and
  // behind them, which belong to lines of other blocks, are returned raw.
  block_split take_block(std::size_t size);

  // Hands the buffer that holds the line last handed out, with the line's
  // bytes where they are, over to `into`, and goes on in a new buffer:
  // for a line too long to be copied cheaply. False, with nothing handed
  // over, for a block from take_block(), whose pieces stay in its buffer.
  bool give_up_line(padded_bytes& into);

  // The TABs of `line`, the line last handed out: bit i for its byte i.
  // False when the line is 64 bytes or longer or not wholly indexed.
  [[nodiscard]] bool line_tabs(std::string_view line, std::uint64_t& tabs) const {
    const auto start = static_cast<std::size_t>(line.data() - buffer_.get());
    if (line.size() >= byte_index::bits_per_word || start + line.size() > index_.covered()) {
      return false;
    }
    tabs = index_.tabs_at(start) & ((std::uint64_t{1} << line.size()) - 1);
    return true;
  }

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

 private:
  // Hands out the bytes up to the LF at `line_end`; a CR LF reads as one LF,
  // so the line feed moves onto the CR.
  void deliver(std::string_view& line, std::size_t line_end) {
    char* const start = buffer_.get() + begin_;
    std::size_t length = line_end + 1 - begin_;
    if (length > 1 && start[length - 2] == '\r') {
      start[length - 2] = '\n';
      --length;
    }
    line = {start, length};
    begin_ = line_end + 1;
  }

  bool next_line_beyond_index(std::string_view& line);
  [[nodiscard]] const char* find_tab_beyond_index(const char* from, const char* last) const;
  void refill(std::size_t& scanned);
  void grow();

  struct free_deleter {
    void operator()(char* bytes) const;
  };

  byte_source source_;
  std::size_t block_size_;
  std::unique_ptr<char, free_deleter> buffer_;
  std::size_t capacity_ = 0;  // usable bytes, not counting the spare ones
  std::size_t begin_ = 0;     // first byte not yet handed out
  std::size_t end_ = 0;       // one past the last byte read
  bool input_ended_ = false;  // end of the source or a 0x1A seen
  bool holds_block_ = false;  // the input is one block from take_block()
  byte_index index_;          // of the buffer's first block; beyond it, bytes are scanned
};

// Buffers text for a sink and writes every LF as CR LF. Nothing reaches the
// sink before the buffer fills or flush() is called.
class text_output {
 public:
  static constexpr std::size_t default_buffer_size = std::size_t{1} << 20U;

  explicit text_output(byte_sink sink, std::size_t buffer_size = default_buffer_size);

  void write(std::string_view text);

  // Writes bytes that are in the target's form already: no LF is turned
  // into CR LF. Large pieces go to the sink without a copy.
  void write_raw(std::string_view bytes);

  // Writes the pieces, which hold no LF, and a line end. This is the fast
  // path for records: one capacity check and no scan for line feeds.
  void write_line(std::initializer_list<std::string_view> pieces);

  // Room for a line of `size` bytes and its line end, to be written straight
  // into the buffer; scan_padding bytes behind that may be scribbled on.
  // Null when the line does not fit into the buffer at all.
  char* begin_line(std::size_t size) {
    if (size + 2 > capacity_) {
      return nullptr;
    }
    if (size + 2 > capacity_ - used_) {
      flush();
    }
    return buffer_.data() + used_;
  }

  // Ends the line begun by begin_line() at `end` with CR LF.
  void end_line(char* end) {
    end[0] = '\r';
    end[1] = '\n';
    used_ = static_cast<std::size_t>(end + 2 - buffer_.data());
  }

  // Opens `extra` bytes at `at`, inside the line ended last, by moving the
  // rest of the line along; the room must have been asked of begin_line().
  void widen_last_line(char* at, std::size_t extra) {
    char* const end = buffer_.data() + used_;
    std::memmove(at + extra, at, static_cast<std::size_t>(end - at));
    used_ += extra;
  }

  void flush();

  // The bytes in the buffer, not yet handed to the sink; readable padding
  // follows them.
  [[nodiscard]] std::string_view buffered() const { return {buffer_.data(), used_}; }

  // Forgets the bytes in the buffer, which someone has taken from there.
  void drop_buffered() { used_ = 0; }

  // How many bytes have been written, to the sink or into the buffer.
  [[nodiscard]] std::size_t written() const { return flushed_ + used_; }

 private:
  byte_sink sink_;
  std::size_t capacity_;
  std::vector<char> buffer_;  // capacity_ bytes and scan_padding more
  std::size_t used_ = 0;
  std::size_t flushed_ = 0;  // bytes handed to the sink
};

}  // namespace haufzahl
