// SPDX-License-Identifier: MIT
// The text streams over raw byte streams: the reader that hands a source
// out line by line and the buffered writer of a target, both in DOS text
// mode.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "scan/byte_scan.h"
#include "scan/padded_bytes.h"
#include "system/byte_streams.h"
#include "system/heap_bytes.h"
#include "text/dos_text.h"
#include "text/line_buffer.h"

namespace haufzahl {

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
    ended = got == 0 || (stop_at_mark && text_bytes(dst + filled, got) < got);
    filled += got;
  }
  return filled;
}

// Reads a source in large reads and hands it out line by line, as a
// text-mode stream delivers it: nothing at or behind the first 0x1A is
// delivered, and a last line without a line end gets one.
class text_input : public line_buffer {
 public:
  // 128 KiB: the buffer and its index stay in the core's L2 cache while
  // the lines are walked, where a larger read leaves them in L3, and a
  // small source faults in no more pages than it needs.
  static constexpr std::size_t default_read_size = std::size_t{1} << 17U;

  explicit text_input(byte_source source, std::size_t read_size = default_read_size);

  // Points `line` at the next line, its LF included, and returns true; returns
  // false at the end of the input. The view stays valid until the next call,
  // and scan_padding readable bytes follow it. `marks` gets the line's TABs
  // and its end, as next_indexed_line() gives them, or 0 when they are not
  // known.
  bool next_line(std::string_view& line, std::uint64_t& marks) {
    if (next_indexed_line(line, marks)) {
      return true;
    }
    // The rare lines that the index does not hold come by value, so that
    // the caller's line and marks can stay in registers. Their TABs are
    // found by scanning.
    line = next_line_beyond_index();
    marks = 0;
    return !line.empty();
  }

  // Hands the buffer that holds the line last handed out, with the line's
  // bytes where they are, over to `into`, and goes on in a new buffer:
  // for a line too long to be copied cheaply. True: a stream's buffer is
  // its own to give, unlike a block_reader's.
  bool hand_over_line(padded_bytes& into);

 private:
  // The next line when the index holds no more; empty at the end of the
  // input, as every line holds at least its LF.
  std::string_view next_line_beyond_index();
  void refill(std::size_t& scanned);
  void grow();

  byte_source source_;
  std::size_t capacity_;      // usable bytes, not counting the spare ones
  bool input_ended_ = false;  // end of the source or a 0x1A seen
};

// Buffers text for a sink and writes every LF as CR LF. Nothing reaches the
// sink before the buffer fills or flush() is called.
class text_output {
 public:
  static constexpr std::size_t default_buffer_size = std::size_t{1} << 20U;

  // What every line ends with in the output.
  static constexpr std::string_view line_end = haufzahl::line_end;

  explicit text_output(byte_sink sink, std::size_t buffer_size = default_buffer_size);

  void write(std::string_view text);

  // Writes bytes that are in the target's form already: no LF is turned
  // into CR LF. Large pieces go to the sink without a copy.
  void write_raw(std::string_view bytes);

  // Writes the pieces, which hold no LF, and a line end, with one capacity
  // check and no scan for line feeds: how a record held in pieces ends.
  void write_line(std::initializer_list<std::string_view> pieces);

  // Room for a line of `size` bytes and its line end, to be written straight
  // into the buffer; scan_padding bytes behind that may be scribbled on.
  // Null when the line does not fit into the buffer at all.
  char* begin_line(std::size_t size) {
    if (size + line_end.size() > capacity_ - used_) [[unlikely]] {
      return begin_line_after_flush(size);
    }
    return buffer_.get() + used_;
  }

  // Ends the line begun by begin_line() at `end` with CR LF.
  void end_line(char* end) {
    std::memcpy(end, line_end.data(), line_end.size());
    used_ = static_cast<std::size_t>(end + line_end.size() - buffer_.get());
  }

  // Where the room ends that begin_line() hands out: lines written at `at`
  // fit where they end at room_end() or before it, line ends and all.
  [[nodiscard]] const char* room_end() const { return buffer_.get() + capacity_; }

  // Ends what was written into the room of begin_line() at `end`: whole
  // lines, each with its line end in place.
  void end_lines(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }

  // Opens `extra` bytes at `at`, inside the line ended last, by moving the
  // rest of the line along; the room must have been asked of begin_line().
  void widen_last_line(char* at, std::size_t extra) {
    char* const end = buffer_.get() + used_;
    std::memmove(at + extra, at, static_cast<std::size_t>(end - at));
    used_ += extra;
  }

  void flush();

  // The bytes in the buffer, not yet handed to the sink; readable padding
  // follows them.
  [[nodiscard]] std::string_view buffered() const { return {buffer_.get(), used_}; }

  // Forgets the bytes in the buffer, which someone has taken from there.
  void drop_buffered() { used_ = 0; }

  // How many bytes have been written, to the sink or into the buffer.
  [[nodiscard]] std::size_t written() const { return flushed_ + used_; }

 private:
  // begin_line() where the line does not fit behind what the buffer holds.
  char* begin_line_after_flush(std::size_t size);

  byte_sink sink_;
  std::size_t capacity_;
  // capacity_ bytes and scan_padding more, left unset: a small target
  // touches only the pages it fills.
  heap_block<char> buffer_;
  std::size_t used_ = 0;
  std::size_t flushed_ = 0;  // bytes handed to the sink
};

}  // namespace haufzahl
