// SPDX-License-Identifier: MIT
// How far scans may read ahead, and the plain byte search for what the
// block index does not cover.
#pragma once

#include <cstddef>
#include <cstring>

namespace haufzahl {

// How many bytes the scans may read behind the end of their range; the
// buffers they search keep that much readable padding.
inline constexpr std::size_t scan_padding = 64;

// The first `byte` in [first, last), or `last` when there is none.
inline const char* find_byte(const char* first, const char* last, char byte) {
  const void* hit = std::memchr(first, byte, static_cast<std::size_t>(last - first));
  return hit == nullptr ? last : static_cast<const char*>(hit);
}

}  // namespace haufzahl
