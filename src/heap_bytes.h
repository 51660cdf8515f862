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

}  // namespace haufzahl
