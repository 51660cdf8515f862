// SPDX-License-Identifier: MIT
// Retries and failures of the descriptor streams, through replaced system calls.

#include "system/byte_streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "counting/run_counter.h"
#include "counting/stream_counter.h"
#include "memory_streams.h"

namespace haufzahl {
namespace {

// State of the fake system calls; plain globals, as the calls are plain
// function pointers.
std::string fake_input;
std::size_t fake_read_offset = 0;
int fake_calls = 0;
std::string fake_output;

void reset_fakes(std::string input) {
  fake_input = std::move(input);
  fake_read_offset = 0;
  fake_calls = 0;
  fake_output.clear();
}

// Every other call is interrupted; the others give at most three bytes.
std::ptrdiff_t interrupted_read(int /*fd*/, void* dst, std::size_t size) {
  if (++fake_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  const std::size_t n = std::min({size, std::size_t{3}, fake_input.size() - fake_read_offset});
  std::memcpy(dst, fake_input.data() + fake_read_offset, n);
  fake_read_offset += n;
  return static_cast<std::ptrdiff_t>(n);
}

// Every other call is interrupted; the others take at most two bytes.
std::ptrdiff_t short_write(int /*fd*/, const void* src, std::size_t size) {
  if (++fake_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  const std::size_t n = std::min(size, std::size_t{2});
  fake_output.append(static_cast<const char*>(src), n);
  return static_cast<std::ptrdiff_t>(n);
}

// Gives ten bytes, then fails.
std::ptrdiff_t failing_read(int fd, void* dst, std::size_t size) {
  if (fake_read_offset >= 10) {
    errno = EIO;
    return -1;
  }
  return interrupted_read(fd, dst, std::min<std::size_t>(size, 10 - fake_read_offset));
}

std::ptrdiff_t full_write(int /*fd*/, const void* /*src*/, std::size_t /*size*/) {
  errno = ENOSPC;
  return -1;
}

std::ptrdiff_t stalled_write(int /*fd*/, const void* /*src*/, std::size_t /*size*/) { return 0; }

// Takes whole writes until call number `fake_failing_call`, which fails.
int fake_failing_call = 0;
std::ptrdiff_t write_until_failing_call(int /*fd*/, const void* src, std::size_t size) {
  if (++fake_calls == fake_failing_call) {
    errno = EIO;
    return -1;
  }
  fake_output.append(static_cast<const char*>(src), size);
  return static_cast<std::ptrdiff_t>(size);
}

const char* const source_text = "1\t\ta\t\tk\r\n2\t\tb\t\tk\r\n3\t\tc\t\tj\r\n4\t\td\t\ti\r\n";
const char* const target_text =
    "1\t\ta\t\t(0002) k\r\n3\t\tc\t\t(0001) j\r\n4\t\td\t\t(0001) i\r\n";

TEST(DescriptorStreams, InterruptedAndShortCallsLoseNothing) {
  reset_fakes(source_text);
  count_stream(descriptor_source(-1, interrupted_read), descriptor_sink(-1, short_write),
               {.read_size = 5, .write_buffer = 7});
  EXPECT_EQ(fake_output, target_text);
}

TEST(DescriptorStreams, ReadFailureInTheMiddleIsReported) {
  reset_fakes(source_text);
  std::string target;
  EXPECT_EQ(
      testing::stream_error_of([&] {
        count_stream(descriptor_source(-1, failing_read), testing::string_sink(target), {4, 4});
      }),
      stream_error::direction::reading);
}

// With an output buffer of 16 bytes each of the three records of 16 bytes
// takes a write of its own, the last one the final flush; with 4096 bytes
// the final flush is the only write.
TEST(DescriptorStreams, WriteFailureAtFirstMiddleOrFinalWriteIsReported) {
  const struct {
    std::size_t buffer;
    int failing_call;
    const char* written_before;
  } cases[] = {{16, 1, ""},
               {16, 2, "1\t\ta\t\t(0002) k\r\n"},
               {16, 3, "1\t\ta\t\t(0002) k\r\n3\t\tc\t\t(0001) j\r\n"},
               {4096, 1, ""}};
  for (const auto& c : cases) {
    reset_fakes(source_text);
    fake_failing_call = c.failing_call;
    EXPECT_THROW(count_stream(testing::memory_source(source_text, 64),
                              descriptor_sink(-1, write_until_failing_call), {64, c.buffer}),
                 stream_error)
        << "buffer " << c.buffer << " call " << c.failing_call;
    EXPECT_EQ(fake_output, c.written_before) << "buffer " << c.buffer << " call " << c.failing_call;
  }
}

TEST(DescriptorStreams, WriteFailuresAreReported) {
  for (const write_call call : {full_write, stalled_write}) {
    reset_fakes(source_text);
    EXPECT_EQ(testing::stream_error_of([&] {
                count_stream(testing::memory_source(source_text, 64), descriptor_sink(-1, call));
              }),
              stream_error::direction::writing);
  }
}

}  // namespace
}  // namespace haufzahl
