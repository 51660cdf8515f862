#include "line_reader.h"

#include <cstring>

namespace haufzahl {

bool line_reader::read_line() {
  line_pos_ = 0;
  field_buf_ = {};
  if (!input_.next_line(line_buf_)) {
    line_buf_ = {};
    return false;
  }
  return true;
}

void line_reader::next_field() {
  const auto line_len = static_cast<std::int64_t>(line_buf_.size());
  if (line_pos_ >= line_len) {
    field_buf_ = {};
    line_pos_ += 2;
    return;
  }
  const char* start = line_buf_.data() + line_pos_;
  const auto rest = static_cast<std::size_t>(line_len - line_pos_);
  const void* tab = std::memchr(start, '\t', rest);
  const std::size_t field_len =
      tab == nullptr ? rest : static_cast<std::size_t>(static_cast<const char*>(tab) - start);
  field_buf_ = {start, field_len};
  // Past the TAB and the byte behind it, whatever that is; at the end of
  // the line this overshoots, and later fields come out empty.
  line_pos_ += static_cast<std::int64_t>(field_len) + 2;
}

}  // namespace haufzahl
