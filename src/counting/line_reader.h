// SPDX-License-Identifier: MIT
// Cuts the lines of a text input into the fields of the source format.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/byte_index.h"
#include "scan/byte_scan.h"
#include "text/text_streams.h"

namespace haufzahl {

// One line held elsewhere, as an input of a single line: for the lines that
// span blocks, which no block_reader hands out whole, and for a line cut
// again later. Its TABs are found by scanning, unless the line's marks, as
// a reader had them, come with it.
class single_line {
 public:
  explicit single_line(std::string_view line, std::uint64_t marks = 0)
      : line_(line), marks_(marks) {}

  // The line, once.
  bool next_line(std::string_view& line, std::uint64_t& marks) {
    if (taken_) {
      return false;
    }
    line = line_;
    marks = marks_;
    taken_ = true;
    return true;
  }

  [[nodiscard]] static const char* find_tab(const char* from, const char* last) {
    return find_byte(from, last, '\t');
  }

 private:
  std::string_view line_;
  std::uint64_t marks_;
  bool taken_ = false;
};

// The three fields of a line, as a line reader cuts them.
struct line_fields {
  std::string_view first;
  std::string_view second;
  std::string_view key;
};

// The field that starts at byte `start` of a line whose marks are known, as
// handed out with lines of at most byte_index::near_bytes bytes: it runs to
// the first mark at or behind its start. `start` < 64; as every bit from
// the end of the line up is a mark, a field that starts there is empty.
inline std::string_view marked_field(std::string_view line, std::uint64_t marks,
                                     std::size_t start) {
  return {line.data() + start, static_cast<unsigned>(__builtin_ctzll(marks >> start))};
}

// The three fields of a line whose marks are known, each field starting
// two bytes behind the one before. No start needs a check: the third
// starts at most four bytes past the end of the line, byte 61 at most.
inline line_fields cut_marked(std::string_view line, std::uint64_t marks) {
  static_assert(byte_index::near_bytes + 4 < byte_index::bits_per_word,
                "the third field starts within the marks");
  const std::string_view first = marked_field(line, marks, 0);
  const std::string_view second = marked_field(line, marks, first.size() + 2);
  const auto key_start = static_cast<std::size_t>(second.data() - line.data()) + second.size() + 2;
  return {first, second, marked_field(line, marks, key_start)};
}

// The reader state: the current line and the field last cut from it. A line
// holds three fields; each of the first two is followed by a separator of a
// TAB and one more byte, which is skipped unseen. The third field runs to
// the end of the line and carries its LF, unless a TAB cuts it short.
template <class Input>
class basic_line_reader {
 public:
  explicit basic_line_reader(Input& input) : input_(input) {}

  // Moves to the next line; false at the end of the input.
  bool read_line() {
    return take_line([this](std::string_view& line, std::uint64_t& marks) {
      return input_.next_line(line, marks);
    });
  }

  // Moves to the next line that the input's index holds; false when it
  // holds no more, though lines beyond it may follow. Such lines stay where
  // they are until read_line() goes beyond the index.
  bool read_indexed_line() {
    return take_line([this](std::string_view& line, std::uint64_t& marks) {
      return input_.next_indexed_line(line, marks);
    });
  }

  // Cuts the field that starts at the current position and moves past it
  // and its two-byte separator. Past the end of the line, fields are empty.
  void next_field() {
    const auto line_len = static_cast<std::int64_t>(line_.size());
    if (marks_ != 0) {
      // Past the end of the line, any start within the marks gives an empty field.
      const std::int64_t start = std::min<std::int64_t>(line_pos_, byte_index::bits_per_word - 1);
      field_ = marked_field(line_, marks_, static_cast<std::size_t>(start));
      line_pos_ = start + static_cast<std::int64_t>(field_.size()) + 2;
      return;
    }
    if (line_pos_ >= line_len) {
      field_ = {};
      line_pos_ += 2;
      return;
    }
    const char* const start = line_.data() + line_pos_;
    const std::int64_t field_len = input_.find_tab(start, line_.data() + line_len) - start;
    field_ = {start, static_cast<std::size_t>(field_len)};
    // Past the TAB and the byte behind it, whatever that is; at the end of
    // the line this overshoots, and later fields come out empty.
    line_pos_ += field_len + 2;
  }

  // Cuts the three fields of the current line, from its start.
  line_fields cut_fields() {
    if (marks_ != 0) [[likely]] {
      const line_fields fields = cut_marked(line_, marks_);
      field_ = fields.key;
      line_pos_ =
          fields.key.data() - line_.data() + static_cast<std::int64_t>(fields.key.size()) + 2;
      return fields;
    }
    line_fields fields;
    next_field();
    fields.first = field_;
    next_field();
    fields.second = field_;
    next_field();
    fields.key = field_;
    return fields;
  }

  // The current line, its LF included.
  [[nodiscard]] std::string_view line() const { return line_; }

  // Where the current line's fields can end, as its input marked them, to
  // cut it again with single_line; 0 where they are found by scanning.
  [[nodiscard]] std::uint64_t marks() const { return marks_; }

  // The field last cut: a view into the line, valid until read_line().
  [[nodiscard]] std::string_view field() const { return field_; }

 private:
  // Takes the line that `next(line, marks)` hands out, cut the same way
  // whichever way it came.
  template <class Next>
  bool take_line(Next next) {
    line_pos_ = 0;
    field_ = {};
    // Through a local, so that no pointer into the reader leaves it and the
    // compiler can keep the whole reader in registers.
    std::string_view line;
    // With the line's TABs known, a field ends at the first TAB or at the
    // end of the line, marked by the bits from behind the line up.
    std::uint64_t marks = 0;
    if (!next(line, marks)) {
      line_ = {};
      return false;
    }
    line_ = line;
    marks_ = marks;
    return true;
  }

  Input& input_;
  std::string_view line_;      // its size is the line length
  std::int64_t line_pos_ = 0;  // where the next field starts
  std::string_view field_;
  // Where fields can end, bit i for byte i: the line's TABs, and every bit
  // from its end up; 0 when the TABs are not known, and fields are found by
  // scanning.
  std::uint64_t marks_ = 0;
};

using line_reader = basic_line_reader<text_input>;

// The fields of `line`, cut as a reader cuts them; `marks` as the reader
// had them, or 0.
inline line_fields cut_line(std::string_view line, std::uint64_t marks = 0) {
  single_line input(line, marks);
  basic_line_reader<single_line> reader(input);
  static_cast<void>(reader.read_line());
  return reader.cut_fields();
}

}  // namespace haufzahl
