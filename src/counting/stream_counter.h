// SPDX-License-Identifier: MIT
// Counts a whole source on the calling thread, reading it once from front
// to back: the one-thread twin of parallel_counter.
#pragma once

#include <cstddef>

#include "system/byte_streams.h"
#include "text/text_streams.h"

namespace haufzahl {

struct buffer_sizes {
  std::size_t read_size = text_input::default_read_size;
  std::size_t write_buffer = text_output::default_buffer_size;
};

// Raw source bytes in, raw target bytes out, flushed.
void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes = {});

}  // namespace haufzahl
