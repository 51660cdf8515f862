// SPDX-License-Identifier: MIT
// Byte strings with readable padding behind them, so that copies and
// compares can move whole 16-byte vectors instead of calling the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "scan/byte_scan.h"
#include "scan/vector_compare.h"
#include "system/heap_bytes.h"

namespace haufzahl {

static_assert(vector_bytes <= scan_padding, "a vector step reads into the padding");

// Copies `size` bytes from `src` to `dst` in 16-byte vectors: up to 15 bytes
// behind either end are read or overwritten. Returns dst + size.
inline char* copy_padded(char* dst, const char* src, std::size_t size) {
  constexpr std::size_t library_copy_from = 256;  // where memcpy's set-up pays
  if (size >= library_copy_from) {
    std::memcpy(dst, src, size);
    return dst + size;
  }
  for (std::size_t done = 0; done < size; done += vector_bytes) {
    std::memcpy(dst + done, src + done, vector_bytes);
  }
  return dst + size;
}

// Whether the `size` bytes at `a` and `b` are equal; reads up to 15 bytes
// behind each.
inline bool same_padded(const char* a, const char* b, std::size_t size) {
#if defined(HAUFZAHL_VECTOR_COMPARE)
  using unit = vector_compare;
  if constexpr (unit::overlapping_pair) {
    if (size > vector_bytes && size <= 2 * vector_bytes) {
      return (unit::equal_bytes(a, b) &
              unit::equal_bytes(a + size - vector_bytes, b + size - vector_bytes)) ==
             unit::all_equal;
    }
  }
  for (; size >= vector_bytes; a += vector_bytes, b += vector_bytes, size -= vector_bytes) {
    if (unit::equal_bytes(a, b) != unit::all_equal) {
      return false;
    }
  }
  if (size == 0) {
    return true;
  }
  const unit::mask wanted = unit::first_bytes(size);
  return (unit::equal_bytes(a, b) & wanted) == wanted;
#else
  return std::memcmp(a, b, size) == 0;
#endif
}

// A growable byte string followed by scan_padding bytes that may be read.
// Moving it hands over the heap block, so views into it stay valid.
class padded_bytes {
 public:
  padded_bytes() = default;
  padded_bytes(const padded_bytes&) = delete;
  padded_bytes& operator=(const padded_bytes&) = delete;
  padded_bytes(padded_bytes&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  padded_bytes& operator=(padded_bytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  ~padded_bytes() = default;

  // Takes a copy of `bytes`, which must be followed by readable padding too.
  void assign_padded(std::string_view bytes) {
    reserve(bytes.size());
    copy_padded(data_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
    clear_behind();
  }

  // Adds `bytes` at the end; they need no padding of their own.
  void append(std::string_view bytes) {
    if (bytes.empty()) {
      return;
    }
    reserve(size_ + bytes.size());
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    clear_behind();
  }

  // Takes over the heap block `bytes` (from malloc), which holds `size`
  // bytes and room for `capacity` and scan_padding more.
  void adopt(char* bytes, std::size_t size, std::size_t capacity) {
    data_.reset(bytes);
    size_ = size;
    capacity_ = capacity;
  }

  // Empties the string and keeps its room.
  void clear() { size_ = 0; }

  // Drops the last byte, if there is one.
  void pop_back() {
    if (size_ > 0) {
      --size_;
    }
  }

  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
  [[nodiscard]] char* data() { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  struct free_deleter {
    void operator()(char* bytes) const { std::free(bytes); }
  };

  void reserve(std::size_t wanted) {
    if (wanted <= capacity_ && data_ != nullptr) {
      return;
    }
    const std::size_t grown = grown_capacity(capacity_, std::max(wanted, vector_bytes));
    char* const bytes = resize_bytes(data_.get(), grown + scan_padding);
    static_cast<void>(data_.release());
    data_.reset(bytes);
    capacity_ = grown;
  }

  // The bytes read behind the end are zeros, not what an earlier copy left.
  void clear_behind() { std::memset(data_.get() + size_, 0, vector_bytes); }

  std::unique_ptr<char, free_deleter> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace haufzahl
