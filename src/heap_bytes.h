// Growing heap blocks for bytes.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace haufzahl {

// Resizes the block at `bytes` (null for a new one) to `size` bytes, keeping
// its contents, or throws std::bad_alloc. realloc keeps large blocks in
// place where it can (mremap), so a huge line is not copied each time its
// buffer doubles.
inline char* resize_bytes(char* bytes, std::size_t size) {
  void* grown = std::realloc(bytes, size);
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(grown);
}

// A new block of at least `size` bytes that starts on a page, or throws
// std::bad_alloc. The kernel copies into such a block much faster than
// into one that starts a few bytes into a page; resize_bytes() may grow it.
inline char* new_page_aligned_bytes(std::size_t size) {
  constexpr std::size_t page = 4096;
  void* bytes = std::aligned_alloc(page, (size + page - 1) / page * page);
  if (bytes == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(bytes);
}

}  // namespace haufzahl
