// SPDX-License-Identifier: MIT
#include "text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_streams.h"

namespace haufzahl {
namespace {

using testing::memory_source;
using testing::string_sink;

// Checks text_input and text_output against bytes held in memory, with read and buffer sizes small
// enough to split everything that can be split. For input, read_lines pulls lines until next_line
// returns false and copies each out of its view before asking for the next. For output, pieces are
// written to a string and compared after flush, because bytes may wait in the buffer until then.
std::vector<std::string> read_lines(const std::string& raw, std::size_t chunk, std::size_t block) {
  text_input input(memory_source(raw, chunk), block);
  std::vector<std::string> lines;
  std::string_view line;
  while (input.next_line(line)) {
    lines.emplace_back(line);
  }
  return lines;
}

// The expected lines end in LF alone, also where the raw bytes have CR LF or no line end at all.
struct input_case {
  const char* name;
  std::string raw;
  std::vector<std::string> lines;
};

class TextInput : public ::testing::TestWithParam<input_case> {};

// Every case runs with reads of one byte, of a few bytes and of whole blocks,
// so CR LF pairs, 0x1A marks and lines fall across read boundaries.
TEST_P(TextInput, DeliversTextModeLines) {
  const input_case& c = GetParam();
  for (const std::size_t chunk : {1, 2, 3, 7, 4096}) {
    for (const std::size_t block : {1, 2, 5, 64}) {
      EXPECT_EQ(read_lines(c.raw, chunk, block), c.lines)
          << "chunk " << chunk << " block " << block;
    }
  }
}

// A CR is dropped only directly before a LF: "a\r\r\n" keeps its first one, and a CR at the end of
// the input or before 0x1A stays and gets a LF behind it. Literals are split after \x1a because a
// following a or c would count as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextInput,
    ::testing::Values(input_case{"empty", "", {}},
                      input_case{"lf_lines", "a\nbc\n", {"a\n", "bc\n"}},
                      input_case{"crlf_lines", "a\r\nbc\r\n", {"a\n", "bc\n"}},
                      input_case{"lone_cr_kept", "a\rb\r\n\r", {"a\rb\n", "\r\n"}},
                      input_case{"cr_cr_lf", "a\r\r\n", {"a\r\n"}},
                      input_case{"empty_lines", "\n\r\n\n", {"\n", "\n", "\n"}},
                      input_case{"last_line_without_lf", "a\nlast", {"a\n", "last\n"}},
                      input_case{"eof_mark_ends_input",
                                 "a\nb\x1a"
                                 "c\nd\n",
                                 {"a\n", "b\n"}},
                      input_case{"eof_mark_first",
                                 "\x1a"
                                 "a\n",
                                 {}},
                      input_case{"cr_before_eof_mark", "a\r\x1a\n", {"a\r\n"}},
                      input_case{"nul_and_high_bytes",
                                 std::string("\0\xff\t\n", 4),
                                 {std::string("\0\xff\t\n", 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextInput, LongLineGrowsBufferAndStopsReadingAtMark) {
  const std::string long_line(100000, 'x');
  std::size_t reads_after_mark = 0;
  bool mark_sent = false;
  const std::string raw = long_line + "\n" + long_line + "\x1a";
  // The counter and the flag are captured by reference, so they are seen here even if the reader
  // works on a copy of the source. The offset belongs to the lambda itself.
  byte_source source = [&, offset = std::size_t{0}](char* dst, std::size_t size) mutable {
    if (mark_sent) {
      ++reads_after_mark;
    }
    const std::size_t n = std::min(size, raw.size() - offset);
    std::copy_n(raw.data() + offset, n, dst);
    offset += n;
    // Set after the test at the top, so the read that delivers the mark is not counted as one
    // behind it.
    mark_sent = offset == raw.size();
    return n;
  };
  // The first line is 100001 bytes long with its LF, so a block size of 16 makes the buffer grow
  // many times over.
  text_input input(source, 16);
  std::string_view line;
  ASSERT_TRUE(input.next_line(line));
  EXPECT_EQ(line, long_line + "\n");
  ASSERT_TRUE(input.next_line(line));
  EXPECT_EQ(line, long_line + "\n");
  EXPECT_FALSE(input.next_line(line));
  // Even the call that found no more lines must not have read again: on a pipe or terminal such a
  // read could wait without end.
  EXPECT_EQ(reads_after_mark, 0U);
}

// A CR already in the text is passed on as it is, so "cd\r\n" comes out with two CRs. With a
// buffer of 2, one CR LF pair fills it.
TEST(TextOutput, WritesEveryLineFeedAsCrLf) {
  for (const std::size_t buffer : {2, 3, 8, 4096}) {
    std::string out;
    text_output output(string_sink(out), buffer);
    output.write("ab\n\ncd\r\n");
    output.write("");
    output.write("e");
    output.flush();
    EXPECT_EQ(out, "ab\r\n\r\ncd\r\r\ne") << "buffer " << buffer;
  }
}

// Empty pieces add nothing, and a line without pieces is still a line: just CR LF.
TEST(TextOutput, WriteLineJoinsPiecesAndEndsLine) {
  for (const std::size_t buffer : {2, 5, 4096}) {
    std::string out;
    text_output output(string_sink(out), buffer);
    output.write_line({"ab", "", "cdef"});
    output.write_line({});
    output.flush();
    EXPECT_EQ(out, "abcdef\r\n\r\n") << "buffer " << buffer;
  }
}

TEST(TextOutput, HoldsBytesUntilBufferFillsOrFlush) {
  std::string out;
  text_output output(string_sink(out), 8);
  output.write("1234");
  EXPECT_EQ(out, "");
  // Four held bytes and five new ones are more than 8, so the held ones go out first and the new
  // ones wait for flush.
  output.write("56789");
  EXPECT_EQ(out, "1234");
  output.flush();
  EXPECT_EQ(out, "123456789");
}

}  // namespace
}  // namespace haufzahl
