// SPDX-License-Identifier: MIT
// The byte index's plain loop, for machines without a vector kernel.
#include "scan/byte_index_kernels.h"

namespace haufzahl {

namespace {

bool machine_runs_portable() { return true; }

void build_portable(const char* data, std::size_t words, std::uint64_t* line_feeds,
                    std::uint64_t* tabs) {
  for (std::size_t word = 0; word < words; ++word, data += byte_index::bits_per_word) {
    std::uint64_t lf = 0;
    std::uint64_t tab = 0;
    for (std::size_t bit = 0; bit < byte_index::bits_per_word; ++bit) {
      lf |= (data[bit] == '\n' ? std::uint64_t{1} : 0) << bit;
      tab |= (data[bit] == '\t' ? std::uint64_t{1} : 0) << bit;
    }
    line_feeds[word] = lf;
    tabs[word] = tab;
  }
}

}  // namespace

constinit const index_kernel portable_kernel{"portable", machine_runs_portable, build_portable};

}  // namespace haufzahl
