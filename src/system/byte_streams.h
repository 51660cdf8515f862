// SPDX-License-Identifier: MIT
// Raw byte streams: where the text layer gets its bytes and where it puts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace haufzahl {

// Fills up to `size` bytes at `dst` and returns how many it gave; 0 means the
// end of the input. Throws stream_error when the read fails.
using byte_source = std::function<std::size_t(char* dst, std::size_t size)>;

// Fills up to `size` bytes at `dst` with the bytes from `offset` on and
// returns how many it gave; 0 means the end of the input. Throws
// stream_error when the read fails. Safe to call from several threads.
using byte_source_at =
    std::function<std::size_t(char* dst, std::size_t size, std::uint64_t offset)>;

// Writes all `size` bytes at `src` or throws stream_error.
using byte_sink = std::function<void(const char* src, std::size_t size)>;

// A read or write that failed; the front end turns it into its message.
class stream_error : public std::runtime_error {
 public:
  enum class direction { reading, writing };

  explicit stream_error(direction which)
      : std::runtime_error(which == direction::reading ? "read failed" : "write failed"),
        which_(which) {}

  [[nodiscard]] direction which() const { return which_; }

 private:
  direction which_;
};

// The system calls behind the descriptor streams, as platform.h has them;
// tests replace them to inject interrupted, short and failing calls.
using read_call = std::ptrdiff_t (*)(int fd, void* dst, std::size_t size);
using write_call = std::ptrdiff_t (*)(int fd, const void* src, std::size_t size);
using read_at_call = std::ptrdiff_t (*)(int fd, void* dst, std::size_t size, std::uint64_t offset);

// Reads a descriptor, retrying interrupted calls.
byte_source descriptor_source(int fd, read_call call);
byte_source descriptor_source(int fd);

// Reads a descriptor at offsets, as a regular file can be read.
byte_source_at descriptor_source_at(int fd, read_at_call call);
byte_source_at descriptor_source_at(int fd);

// Writes a descriptor, retrying interrupted calls and short writes.
byte_sink descriptor_sink(int fd, write_call call);
byte_sink descriptor_sink(int fd);

}  // namespace haufzahl
