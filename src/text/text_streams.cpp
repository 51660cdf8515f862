// SPDX-License-Identifier: MIT
#include "text/text_streams.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "system/heap_bytes.h"

namespace haufzahl {

text_input::text_input(byte_source source, std::size_t read_size)
    : line_buffer(read_size), source_(std::move(source)), capacity_(indexed_size_) {}

std::string_view text_input::next_line_beyond_index() {
  std::string_view line;
  std::size_t scanned = std::max(begin_, index_.covered());  // no LF before this
  for (;;) {
    const char* const end = buffer_.get() + end_;
    const char* const found = find_byte(buffer_.get() + scanned, end, line_feed);
    if (found != end) {
      deliver(line, static_cast<std::size_t>(found - buffer_.get()));
      return line;
    }
    scanned = end_;
    if (input_ended_) {
      if (begin_ == end_) {
        return {};
      }
      // The last line lacks its line end: it is read as if it had one.
      std::memcpy(buffer_.get() + end_, added_line_end.data(), added_line_end.size());
      end_ += added_line_end.size();
      line = {buffer_.get() + begin_, end_ - begin_};
      begin_ = end_;
      return line;
    }
    refill(scanned);
    // Nothing before `scanned` is a LF, so the index's first is the one.
    std::size_t indexed = 0;
    if (index_.next_line_feed(begin_, indexed)) {
      deliver(line, indexed);
      return line;
    }
    scanned = std::max(scanned, index_.covered());
  }
}

void text_input::refill(std::size_t& scanned) {
  char* bytes = buffer_.get();
  const bool moving = begin_ > 0;
  if (moving) {
    std::memmove(bytes, bytes + begin_, end_ - begin_);
    end_ -= begin_;
    scanned -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    grow();
    bytes = buffer_.get();
  }
  const std::size_t got = source_(bytes + end_, std::min(indexed_size_, capacity_ - end_));
  const std::size_t text = text_bytes(bytes + end_, got);
  input_ended_ = got == 0 || text < got;
  end_ += text;
  // The scans read ahead into the padding; let them read defined bytes.
  std::memset(bytes + end_, 0, scan_padding);
  // The index holds offsets, so it stays good while no bytes move and it
  // is full; only a line longer than a block gets here that way.
  if (moving || index_.covered() < index_.capacity()) {
    index_.build(bytes, end_);
  }
}

bool text_input::hand_over_line(padded_bytes& into) {
  // What is left behind the line is at most a block's read, so the new
  // buffer is a block's size unless that was a short last line.
  const std::size_t left = end_ - begin_;
  const std::size_t capacity = std::max(indexed_size_, left);
  char* const fresh = new_page_aligned_bytes(capacity + spare_bytes);
  if (left > 0) {
    std::memcpy(fresh, buffer_.get() + begin_, left);
  }
  std::memset(fresh + left, 0, scan_padding);
  into.adopt(buffer_.release(), begin_, capacity_);
  buffer_.reset(fresh);
  capacity_ = capacity;
  begin_ = 0;
  end_ = left;
  index_.build(fresh, end_);
  return true;
}

void text_input::grow() {
  const std::size_t grown = grown_capacity(capacity_, capacity_ + 1);
  buffer_.reset(resize_bytes(buffer_.release(), grown + spare_bytes));
  capacity_ = grown;
}

text_output::text_output(byte_sink sink, std::size_t buffer_size)
    : sink_(std::move(sink)),
      capacity_(std::max<std::size_t>(buffer_size, 2)),
      buffer_(new_unset<char>(capacity_ + scan_padding)) {
  // The padding is read by scans that look ahead; it holds no stray bytes.
  std::fill_n(buffer_.get() + capacity_, scan_padding, '\0');
}

void text_output::write(std::string_view text) {
  while (!text.empty()) {
    const char* const end = text.data() + text.size();
    const char* const found = find_byte(text.data(), end, line_feed);
    if (found == end) {
      write_raw(text);
      return;
    }
    const auto before = static_cast<std::size_t>(found - text.data());
    write_raw(text.substr(0, before));
    write_raw(line_end);
    text.remove_prefix(before + 1);
  }
}

void text_output::write_raw(std::string_view bytes) {
  if (bytes.size() > capacity_ - used_) {
    flush();
    if (bytes.size() >= capacity_) {
      sink_(bytes.data(), bytes.size());
      flushed_ += bytes.size();
      return;
    }
  }
  if (!bytes.empty()) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
}

void text_output::write_line(std::initializer_list<std::string_view> pieces) {
  std::size_t total = line_end.size();
  for (const std::string_view piece : pieces) {
    total += piece.size();
  }
  if (total > capacity_ - used_) {
    flush();
  }
  if (total > capacity_) {
    for (const std::string_view piece : pieces) {
      write_raw(piece);
    }
    write_raw(line_end);
    return;
  }
  char* out = buffer_.get() + used_;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) {
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
  }
  std::memcpy(out, line_end.data(), line_end.size());
  used_ += total;
}

char* text_output::begin_line_after_flush(std::size_t size) {
  if (size + line_end.size() > capacity_) {
    return nullptr;
  }
  flush();
  return buffer_.get();
}

void text_output::flush() {
  if (used_ > 0) {
    sink_(buffer_.get(), used_);
    flushed_ += used_;
    used_ = 0;
  }
}

}  // namespace haufzahl
