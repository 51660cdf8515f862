/*
 * Fetches the next line, first clearing what was kept of the previous one.
 */
#include "line_reader.h"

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

}  // namespace haufzahl
