// SPDX-License-Identifier: MIT
// The real pipeline against the byte-at-a-time model on generated inputs.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "counting/run_counter.h"
#include "counting/stream_counter.h"
#include "each_kernel.h"
#include "memory_streams.h"
#include "noisy_source.h"
#include "reference_model.h"
#include "scan/byte_index.h"

namespace haufzahl {
namespace {

class Differential : public testing::each_kernel<> {};

TEST_P(Differential, MatchesModelAtEveryBlockBoundary) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> small(1, 70);
  for (int round = 0; round < 4000; ++round) {
    const std::string source = testing::noisy_source(random);
    // Mostly small buffers, so that lines cross them; now and then large
    // ones, so that whole lines are found through the block index.
    const bool large = round % 4 == 0;
    const buffer_sizes sizes{large ? 4096 : small(random), large ? 4096 : small(random)};
    const std::size_t chunk = small(random);
    std::string target;
    count_stream(testing::memory_source(source, chunk), testing::string_sink(target), sizes);
    ASSERT_EQ(target, model::haufzahl_output(source))
        << "round " << round << " block " << sizes.read_size << " chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Differential, ::testing::ValuesIn(byte_index::usable_kernels()),
                         testing::kernel_test_name);

}  // namespace
}  // namespace haufzahl
