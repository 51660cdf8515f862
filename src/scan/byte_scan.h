// SPDX-License-Identifier: MIT
// How far scans may read ahead, and the plain byte search for what the
// block index does not cover.
#pragma once

#include <cstddef>
#include <cstring>

namespace haufzahl {

// The one rule on padding: every buffer that is scanned, indexed, copied
// from or compared keeps this many readable bytes behind its last byte, as
// those read ahead in whole words (the byte index up to 63 bytes, vector
// copies and compares up to 15). Where each reads ahead, a static_assert
// holds it to this.
inline constexpr std::size_t scan_padding = 64;

// The first `byte` in [first, last), or `last` when there is none.
inline const char* find_byte(const char* first, const char* last, char byte) {
  const void* hit = std::memchr(first, byte, static_cast<std::size_t>(last - first));
  return hit == nullptr ? last : static_cast<const char*>(hit);
}

// The last `byte` in [first, last), which must hold one. The last LF of a
// block lies a line's length before its end, so a plain scan from the back
// is as fast there as the C library's memrchr(), which not every platform has.
inline const char* find_last_byte(const char* first, const char* last, char byte) {
  while (last != first && *--last != byte) {
  }
  return last;
}

}  // namespace haufzahl
