// SPDX-License-Identifier: MIT
#include "system/byte_streams.h"

#include <cerrno>

#include "system/platform.h"

namespace haufzahl {

namespace {

// Makes the read `call` until it is not interrupted; a failure throws.
template <class Call>
std::size_t read_retrying(Call call) {
  for (;;) {
    const std::ptrdiff_t got = call();
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw stream_error(stream_error::direction::reading);
    }
  }
}

}  // namespace

byte_source descriptor_source(int fd, read_call call) {
  return [fd, call](char* dst, std::size_t size) {
    return read_retrying([&] { return call(fd, dst, size); });
  };
}

byte_source descriptor_source(int fd) { return descriptor_source(fd, platform::read); }

byte_source_at descriptor_source_at(int fd, read_at_call call) {
  return [fd, call](char* dst, std::size_t size, std::uint64_t offset) {
    return read_retrying([&] { return call(fd, dst, size, offset); });
  };
}

byte_source_at descriptor_source_at(int fd) { return descriptor_source_at(fd, platform::read_at); }

byte_sink descriptor_sink(int fd, write_call call) {
  return [fd, call](const char* src, std::size_t size) {
    while (size > 0) {
      const std::ptrdiff_t put = call(fd, src, size);
      if (put > 0) {
        src += put;
        size -= static_cast<std::size_t>(put);
      } else if (put == 0 || errno != EINTR) {
        // A write that makes no progress would loop forever; treat it as failed.
        throw stream_error(stream_error::direction::writing);
      }
    }
  };
}

byte_sink descriptor_sink(int fd) { return descriptor_sink(fd, platform::write); }

}  // namespace haufzahl
