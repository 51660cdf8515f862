// SPDX-License-Identifier: MIT
// Growing heap blocks for bytes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace haufzahl {

inline constexpr std::size_t huge_block = std::size_t{8} << 20U;

inline void* page_start(void* bytes) {
  constexpr std::uintptr_t page = 4096;
  return static_cast<char*>(bytes) - reinterpret_cast<std::uintptr_t>(bytes) % page;
}

// Resizes the block at `bytes` (null for a new one) to `size` bytes, keeping
// its contents, or throws std::bad_alloc. realloc keeps large blocks in
// place where it can (mremap), so a huge line is not copied each time its
// buffer doubles.
inline char* resize_bytes(char* bytes, std::size_t size) {
  void* grown = std::realloc(bytes, size);
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  if (size >= huge_block) {
    // Filled at once by the long line it holds: faulting it in 2 MiB pages
    // instead of 4 KiB ones saves most of the time that takes.
    static_cast<void>(::madvise(page_start(grown), size, MADV_HUGEPAGE));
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
