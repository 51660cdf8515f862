// SPDX-License-Identifier: MIT
#include "counting/stream_counter.h"

#include <utility>

#include "counting/run_counter.h"

namespace haufzahl {

void count_stream(byte_source source, byte_sink sink, buffer_sizes sizes) {
  text_input input(std::move(source), sizes.read_size);
  text_output output(std::move(sink), sizes.write_buffer);
  count_runs(input, output);
  // The last records may still sit in the output's buffer; flushing here lets a failed write reach
  // the caller as an exception.
  output.flush();
}

}  // namespace haufzahl
