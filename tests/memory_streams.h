// SPDX-License-Identifier: MIT
// In-memory sources and sinks for driving the text layer in tests, and the
// stream error that a run through them ends with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "system/byte_streams.h"

namespace haufzahl::testing {

// Hands out `bytes` at most `chunk` bytes per read, as a pipe might.
inline byte_source memory_source(std::string bytes, std::size_t chunk) {
  return [bytes = std::move(bytes), chunk, offset = std::size_t{0}](
             char* dst, std::size_t size) mutable -> std::size_t {
    const std::size_t n = std::min({size, chunk, bytes.size() - offset});
    std::memcpy(dst, bytes.data() + offset, n);
    offset += n;
    return n;
  };
}

// Hands out `bytes` at offsets, at most `chunk` bytes per read, from any thread.
inline byte_source_at memory_source_at(std::string bytes, std::size_t chunk) {
  return [bytes = std::move(bytes), chunk](char* dst, std::size_t size,
                                           std::uint64_t offset) -> std::size_t {
    if (offset >= bytes.size()) {
      return 0;
    }
    const std::size_t n = std::min({size, chunk, bytes.size() - offset});
    std::memcpy(dst, bytes.data() + offset, n);
    return n;
  };
}

inline byte_sink string_sink(std::string& out) {
  return [&out](const char* src, std::size_t size) { out.append(src, size); };
}

// Which way the stream_error that `run` throws went, or none where it
// throws none.
template <class Run>
std::optional<stream_error::direction> stream_error_of(Run&& run) {
  try {
    run();
  } catch (const stream_error& error) {
    return error.which();
  }
  return std::nullopt;
}

}  // namespace haufzahl::testing
