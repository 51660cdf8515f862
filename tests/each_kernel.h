// SPDX-License-Identifier: MIT
// Runs a parameterised test once for each kernel of the byte index that this
// machine can run, and names the kernels in the tests' names and messages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "scan/byte_index.h"

namespace haufzahl {

// Kernels by name in the messages of failed tests.
inline void PrintTo(byte_index::kernel which,  // NOLINT(readability-identifier-naming)
                    std::ostream* out) {
  *out << byte_index::kernel_name(which);
}

namespace testing {

inline byte_index::kernel kernel_of(byte_index::kernel which) { return which; }

template <class... Rest>
byte_index::kernel kernel_of(const std::tuple<byte_index::kernel, Rest...>& param) {
  return std::get<0>(param);
}

// A fixture whose parameter is a kernel, or a tuple that starts with one:
// the test runs with that kernel, and the fastest is used again after it.
template <class Param = byte_index::kernel>
class each_kernel : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { ASSERT_TRUE(byte_index::use_kernel(kernel_of(this->GetParam()))); }
  void TearDown() override {
    ASSERT_TRUE(byte_index::use_kernel(byte_index::usable_kernels().front()));
  }
};

// The test's name for the kernel it runs with, as INSTANTIATE_TEST_SUITE_P takes it.
inline std::string kernel_test_name(const ::testing::TestParamInfo<byte_index::kernel>& info) {
  return std::string(byte_index::kernel_name(info.param));
}

}  // namespace testing
}  // namespace haufzahl
