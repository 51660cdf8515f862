// SPDX-License-Identifier: MIT
// Counts a source on several threads: blocks are read, counted on their own
// by the plain engine and joined in order, so the target is byte for byte
// the one count_stream() writes.
#pragma once

#include <cstddef>

#include "system/byte_streams.h"

namespace haufzahl {

struct parallel_settings {
  std::size_t threads = 2;
  std::size_t block_size = std::size_t{1} << 17U;
  std::size_t blocks_in_flight = 0;  // 0: twice the threads
  // Each block's records are assembled in a buffer of this size; twice
  // the block holds those of nearly any block, so they need no copy.
  std::size_t block_output_buffer = std::size_t{1} << 18U;
  // The joined output goes out in writes of this size; the records of a
  // block that fill it go to the sink as they are, without a copy. A block
  // of ordinary lines gives more than this, so its records are not copied.
  std::size_t write_buffer = std::size_t{1} << 14U;
};

// Sets up the thread library for `threads` threads without starting one:
// what it reads from /proc and the libraries it loads are read now.
void prepare_parallel_counting(std::size_t threads);

// Reads `source` in order, one block after the other, as a pipe must be
// read, and counts and writes while the next blocks are read.
void count_blocks_in_order(const byte_source& source, byte_sink sink,
                           const parallel_settings& settings);

// Reads the blocks of `source` at their offsets, several at once, as a
// regular file can be read.
void count_blocks_at_offsets(const byte_source_at& source, byte_sink sink,
                             const parallel_settings& settings);

}  // namespace haufzahl
