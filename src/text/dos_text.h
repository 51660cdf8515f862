// SPDX-License-Identifier: MIT
// The rules of DOS text mode, in one place, for every reader and writer of
// text: how a line ends when it is written and when it is read, and the
// byte that ends the input.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace haufzahl {

// The byte every line read ends with.
inline constexpr char line_feed = '\n';

// What every line written ends with.
inline constexpr std::string_view line_end = "\r\n";

// The byte that ends the input: nothing at or behind it is read as text.
inline constexpr char end_of_file_mark = '\x1a';

// How many of the `size` bytes at `bytes` are text: those in front of the
// first 0x1A, or all of them when there is none.
inline std::size_t text_bytes(const char* bytes, std::size_t size) {
  const void* const mark = std::memchr(bytes, end_of_file_mark, size);
  return mark == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(mark) - bytes);
}

// The length of the line of `length` bytes at `line`, which ends with its
// LF, as text mode reads it: a CR LF at its end reads as one LF. Every
// other CR is an ordinary byte. A branch, not a data dependency: a
// source's lines nearly all end the same way, and whatever the length
// feeds need not wait for the byte's load.
inline std::size_t read_line_length(const char* line, std::size_t length) {
  if (length > 1 && line[length - 2] == '\r') {
    return length - 1;
  }
  return length;
}

// Reads the line of `length` bytes at `line`, which ends with its LF, as
// text mode does and returns its new length: a CR LF at its end becomes one
// LF, written over the CR.
inline std::size_t read_line_end(char* line, std::size_t length) {
  const std::size_t read = read_line_length(line, length);
  if (read < length) {
    line[read - 1] = line_feed;
  }
  return read;
}

// What a last line that lacks its line end is read with: one LF behind its
// bytes. A CR in front of it stays, as no LF followed that CR in the source.
inline constexpr std::string_view added_line_end{&line_feed, 1};

}  // namespace haufzahl
