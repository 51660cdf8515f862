// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes through the whole pipeline in memory and checks the
// result against the byte-at-a-time model and against invariants of runs.
//
// The first three input bytes choose the read block, the read chunk and the
// write buffer sizes, so that boundaries fall everywhere; the top bits of
// the first choose the kernel of the byte index among those the machine
// can run, the top bits of the second the thread count (the plain engine
// alone, or the block pipeline on 2 to 4 threads as well), and the top bit
// of the third whether the pipeline reads in order or at offsets.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "counting/line_reader.h"
#include "counting/run_counter.h"
#include "counting/stream_counter.h"
#include "memory_streams.h"
#include "parallel/parallel_counter.h"
#include "reference_model.h"
#include "scan/byte_index.h"

namespace {

using namespace haufzahl;

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// The keys of all lines, as the real reader cuts them.
std::vector<std::string> cut_keys(const std::string& source) {
  text_input input(testing::memory_source(source, source.size() + 1), 7);
  line_reader reader(input);
  std::vector<std::string> keys;
  while (reader.read_line()) {
    reader.next_field();
    reader.next_field();
    reader.next_field();
    keys.emplace_back(reader.field());
  }
  return keys;
}

// The run lengths of the records; each record must be one CR LF line with
// two TAB pairs, then the count in parentheses and a space.
std::vector<std::uint64_t> record_counts(std::string_view target) {
  std::vector<std::uint64_t> counts;
  while (!target.empty()) {
    const std::size_t end = target.find('\n');
    require(end != std::string_view::npos && end > 0 && target[end - 1] == '\r');
    const std::string_view record = target.substr(0, end - 1);
    target.remove_prefix(end + 1);
    const std::size_t first_tabs = record.find('\t');
    require(first_tabs != std::string_view::npos && record.substr(first_tabs, 2) == "\t\t");
    const std::size_t second_tabs = record.find('\t', first_tabs + 2);
    require(second_tabs != std::string_view::npos && record.substr(second_tabs, 3) == "\t\t(");
    std::size_t pos = second_tabs + 3;
    std::uint64_t count = 0;
    std::size_t digits = 0;
    while (pos < record.size() && record[pos] >= '0' && record[pos] <= '9') {
      count = count * 10 + static_cast<std::uint64_t>(record[pos] - '0');
      ++pos;
      ++digits;
    }
    require(digits >= 4 && count > 0 && record.substr(pos, 2) == ") ");
    counts.push_back(count);
  }
  return counts;
}

}  // namespace

// The entry point libFuzzer calls by this name.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const buffer_sizes sizes{std::size_t{data[0]} % 64 + 1, std::size_t{data[2]} % 64 + 2};
  const std::size_t chunk = std::size_t{data[1]} % 64 + 1;
  const std::string source(reinterpret_cast<const char*>(data) + 3, size - 3);
  // Chosen before any thread of this input starts.
  static const std::vector<byte_index::kernel> kernels = byte_index::usable_kernels();
  require(byte_index::use_kernel(kernels[(data[0] >> 6U) % kernels.size()]));

  std::string target;
  count_stream(testing::memory_source(source, chunk), testing::string_sink(target), sizes);
  require(target == model::haufzahl_output(source));

  const std::size_t extra_threads = data[1] >> 6U;
  if (extra_threads > 0) {
    parallel_settings settings;
    settings.threads = extra_threads + 1;
    settings.blocks_in_flight = extra_threads + 1;
    settings.block_size = sizes.read_size;
    settings.block_output_buffer = sizes.write_buffer;
    settings.write_buffer = sizes.write_buffer;
    std::string joined;
    if ((data[2] & 0x80U) != 0) {
      count_blocks_at_offsets(testing::memory_source_at(source, chunk),
                              testing::string_sink(joined), settings);
    } else {
      count_blocks_in_order(testing::memory_source(source, chunk), testing::string_sink(joined),
                            settings);
    }
    require(joined == target);
  }

  // The records partition the lines into runs of equal keys, and the keys of
  // neighbouring runs differ.
  const std::vector<std::string> keys = cut_keys(source);
  std::size_t line = 0;
  for (const std::uint64_t count : record_counts(target)) {
    require(line + count <= keys.size());
    for (std::size_t i = line + 1; i < line + count; ++i) {
      require(keys[i] == keys[line]);
    }
    require(line == 0 || keys[line - 1] != keys[line]);
    line += count;
  }
  require(line == keys.size());
  return 0;
}
