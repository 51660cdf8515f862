// SPDX-License-Identifier: MIT
// Growing heap blocks for bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include "system/memory_limit.h"
#include "system/platform.h"

namespace haufzahl {

inline constexpr std::size_t huge_block = std::size_t{8} << 20U;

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
    // Filled at once by the long line it holds.
    platform::advise_huge_pages(grown, size);
  }
  return static_cast<char*>(grown);
}

// The capacity that a buffer of `capacity` bytes grows to so as to hold
// `needed`: twice as much, so that a long line is moved only a few times,
// but no more than largest_buffer(). Where `needed` is more than that,
// throws std::bad_alloc: before Linux would end the process for taking
// more memory than a control group allows.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t needed) {
  const std::size_t most = largest_buffer();
  if (needed > most) {
    throw std::bad_alloc();
  }
  return std::min(std::max(needed, 2 * capacity), most);
}

// A new block of at least `size` bytes that starts on a page where the
// platform can give one, for reads into it, or throws std::bad_alloc;
// resize_bytes() may grow it.
inline char* new_page_aligned_bytes(std::size_t size) {
  void* bytes = platform::allocate_page_aligned(size);
  if (bytes == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(bytes);
}

// Frees a block of resize_bytes() or new_unset().
struct free_block {
  void operator()(void* block) const { std::free(block); }
};

// Owns such a block of `T`s.
template <class T>
using heap_block = std::unique_ptr<T, free_block>;

// A block of `count` `T`s (a plain type) left unset, so that pages it never
// writes are never touched; or throws std::bad_alloc.
template <class T>
heap_block<T> new_unset(std::size_t count) {
  void* block = std::malloc(count * sizeof(T));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return heap_block<T>(static_cast<T*>(block));
}

}  // namespace haufzahl
