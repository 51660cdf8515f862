// SPDX-License-Identifier: MIT
#include "text/line_buffer.h"

#include <algorithm>
#include <cstdlib>

#include "system/heap_bytes.h"

namespace haufzahl {

// Sets up the buffer with its index and finds TABs beyond the index's reach; buffer_ is released
// with free(), so its bytes must come from the malloc family.
void line_buffer::free_deleter::operator()(char* bytes) const { std::free(bytes); }

line_buffer::line_buffer(std::size_t indexed_size)
    : indexed_size_(std::max<std::size_t>(indexed_size, 1)),
      buffer_(new_page_aligned_bytes(indexed_size_ + spare_bytes)),
      index_(indexed_size_) {}

const char* line_buffer::find_tab_beyond_index(const char* from, const char* last) const {
  const char* const base = buffer_.get();
  const std::size_t covered = index_.covered();
  auto start = static_cast<std::size_t>(from - base);
  if (start < covered) {
    const std::size_t tab = index_.next_tab(start, covered);
    if (tab < covered) {
      return base + tab;
    }
    // The index has ruled out a TAB before `covered`, so only the bytes from there on are scanned.
    start = covered;
  }
  return find_byte(base + start, last, '\t');
}

}  // namespace haufzahl
