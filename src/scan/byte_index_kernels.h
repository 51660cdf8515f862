// SPDX-License-Identifier: MIT
// The kernels that build the byte index, each in a file of its own
// (byte_index_<name>.cpp), and their table: a new kernel is a new file and
// a row here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/byte_index.h"

namespace haufzahl {

// Marks the LFs and the TABs of `words` words of byte_index::bits_per_word bytes from `data`, one
// bit a byte, byte i of word w in bit i of line_feeds[w] and tabs[w]. May
// read up to 63 bytes past the last word's first byte.
using index_builder = void (*)(const char* data, std::size_t words, std::uint64_t* line_feeds,
                               std::uint64_t* tabs);

// One kernel; each gives the same index, they differ in speed only.
struct index_kernel {
  std::string_view name;
  bool (*runs_here)();  // whether this machine can run it
  index_builder build;  // null where the kernel's instructions are not this machine's kind
};

extern const index_kernel avx512_kernel;
extern const index_kernel avx2_kernel;
extern const index_kernel sse2_kernel;
extern const index_kernel neon_kernel;
extern const index_kernel portable_kernel;

// Fastest first; the portable loop, which every machine runs, last.
inline constexpr std::array index_kernels{&avx512_kernel, &avx2_kernel, &sse2_kernel, &neon_kernel,
                                          &portable_kernel};

}  // namespace haufzahl
