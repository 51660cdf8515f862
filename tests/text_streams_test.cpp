// SPDX-License-Identifier: MIT
#include "text/text_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory_streams.h"
#include "scan/byte_index.h"
#include "text/block_reader.h"

namespace haufzahl {
namespace {

using testing::memory_source;
using testing::string_sink;

// What a reader gives as the marks of `line`: its TABs, bit i for byte i,
// and every bit from its end up; none for a line longer than the bytes one
// load of the index shows, whose fields are found by scanning.
std::uint64_t marks_of(std::string_view line) {
  if (line.size() > byte_index::near_bytes) {
    return 0;
  }
  std::uint64_t marks = ~std::uint64_t{0} << line.size();
  for (std::size_t i = 0; i < line.size(); ++i) {
    marks |= (line[i] == '\t' ? std::uint64_t{1} : 0) << i;
  }
  return marks;
}

// The lines of `raw`; `known` gets, line by line, whether its marks were
// given. Marks that are given must be the line's.
std::vector<std::string> read_lines(const std::string& raw, std::size_t chunk, std::size_t block,
                                    std::vector<bool>& known) {
  text_input input(memory_source(raw, chunk), block);
  std::vector<std::string> lines;
  std::string_view line;
  std::uint64_t marks = 0;
  known.clear();
  while (input.next_line(line, marks)) {
    lines.emplace_back(line);
    known.push_back(marks != 0);
    if (marks != 0) {
      EXPECT_EQ(marks, marks_of(line)) << "marks of line " << lines.size();
    }
  }
  return lines;
}

std::vector<std::string> read_lines(const std::string& raw, std::size_t chunk, std::size_t block) {
  std::vector<bool> known;
  return read_lines(raw, chunk, block, known);
}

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
                      input_case{"tabs", "a\tb\t\tc\r\n\t\n", {"a\tb\t\tc\n", "\t\n"}},
                      input_case{"nul_and_high_bytes",
                                 std::string("\0\xff\t\n", 4),
                                 {std::string("\0\xff\t\n", 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Short lines that the index holds come with their marks, up to the
// longest that one load of it shows; a longer one without. (The first line
// of a read is found by scanning.)
TEST(TextInput, GivesTheMarksOfShortIndexedLines) {
  const std::string short_line = "12\t\tName\t\tKey\r\n";
  const std::string longest = "1\t\t2\t\t" + std::string(byte_index::near_bytes - 7, 'k') + "\n";
  const std::string raw = short_line + short_line + std::string(63, 'x') + "\n" + short_line +
                          longest + "\t" + longest + short_line;
  std::vector<bool> known;
  EXPECT_EQ(read_lines(raw, 4096, 4096, known).size(), 7U);
  ASSERT_EQ(known.size(), 7U);
  const std::vector<bool> expected = {true, false, true, true, false, true};
  EXPECT_EQ(std::vector<bool>(known.begin() + 1, known.end()), expected);
}

TEST(TextInput, LongLineGrowsBufferAndStopsReadingAtMark) {
  const std::string long_line(100000, 'x');
  std::size_t reads_after_mark = 0;
  bool mark_sent = false;
  const std::string raw = long_line + "\n" + long_line + "\x1a";
  byte_source source = [&, offset = std::size_t{0}](char* dst, std::size_t size) mutable {
    if (mark_sent) {
      ++reads_after_mark;
    }
    const std::size_t n = std::min(size, raw.size() - offset);
    std::copy_n(raw.data() + offset, n, dst);
    offset += n;
    mark_sent = offset == raw.size();
    return n;
  };
  text_input input(source, 16);
  std::string_view line;
  std::uint64_t marks = 0;
  ASSERT_TRUE(input.next_line(line, marks));
  EXPECT_EQ(line, long_line + "\n");
  EXPECT_EQ(marks, 0U);
  ASSERT_TRUE(input.next_line(line, marks));
  EXPECT_EQ(line, long_line + "\n");
  EXPECT_FALSE(input.next_line(line, marks));
  EXPECT_EQ(reads_after_mark, 0U);
}

struct block_case {
  const char* what;
  std::string block;
  std::string head;
  std::vector<std::string> lines;
  std::string tail;
  bool has_line_feed;
  bool ends_input;
};

// Each case runs on a new reader and on one that held the cases before it,
// as a slot of the pipeline holds block after block.
TEST(BlockReader, HandsOutTheWholeLinesAndReturnsThePiecesAroundThemRaw) {
  const std::string mark(1, end_of_file_mark);
  const block_case cases[] = {
      {"lines between pieces", "ab\ncd\r\ne\rf\ngh", "ab\n", {"cd\n", "e\rf\n"}, "gh", true, false},
      {"CR LF in the pieces stays", "a\r\nb\r\nc\r", "a\r\n", {"b\n"}, "c\r", true, false},
      {"one line feed", "abc\ndef", "abc\n", {}, "def", true, false},
      {"ends on a line feed", "a\n\nb\n", "a\n", {"\n", "b\n"}, "", true, false},
      {"no line feed", "abcdef\r", "abcdef\r", {}, "", false, false},
      {"0x1A ends it", "a\nb\nc" + mark + "d\ne\n", "a\n", {"b\n"}, "c", true, true},
      {"0x1A before the first line feed", "ab" + mark + "\ncd\n", "ab", {}, "", false, true},
      {"empty", "", "", {}, "", false, false},
  };
  constexpr std::size_t block_size = 16;
  block_reader reused(block_size);
  for (const block_case& c : cases) {
    block_reader fresh(block_size);
    for (block_reader* reader : {&fresh, &reused}) {
      SCOPED_TRACE(std::string(c.what) + (reader == &fresh ? ", new reader" : ", reused reader"));
      ASSERT_LE(c.block.size(), reader->block_size());
      c.block.copy(reader->block_buffer(), c.block.size());
      const block_split split = reader->take_block(c.block.size());
      std::vector<std::string> lines;
      std::string_view line;
      std::uint64_t marks = 0;
      while (reader->next_line(line, marks)) {
        lines.emplace_back(line);
        // The index covers the whole block, so every short line's are known.
        EXPECT_EQ(marks, marks_of(line)) << "marks of line " << lines.size();
      }
      EXPECT_EQ(split.head, c.head);
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(split.tail, c.tail);
      EXPECT_EQ(split.has_line_feed, c.has_line_feed);
      EXPECT_EQ(split.ends_input, c.ends_input);
    }
  }
}

// A block's bytes are read from a pipe until the block is full or a 0x1A
// ends the input: a read behind the mark would wait on a writer that may
// never close the pipe. Each case's reads hand out its chunks in turn.
TEST(FillText, StopsReadingAtTheMarkOnlyWhereAsked) {
  const std::string mark_inside = std::string("c\x1A") + "d";
  const struct {
    std::vector<std::string> chunks;
    std::size_t reads;  // expected
    std::size_t filled;
    bool stop_at_mark;
    bool ended;
  } cases[] = {
      {{"a\x1A", "never read"}, 1, 2, true, true},
      {{"ab", mark_inside, "never read"}, 2, 5, true, true},
      {{"a\x1A", "bc", ""}, 3, 4, false, true},
      {{"abcd", "efgh"}, 2, 8, true, false},
      {{""}, 1, 0, true, true},
  };
  for (const auto& c : cases) {
    std::size_t reads = 0;
    const auto read = [&](char* dst, std::size_t room, std::size_t /*filled*/) {
      const std::string& chunk = c.chunks.at(reads++);
      EXPECT_LE(chunk.size(), room);
      chunk.copy(dst, chunk.size());
      return chunk.size();
    };
    char buffer[8];
    bool ended = false;
    const std::size_t filled = fill_text(read, buffer, sizeof buffer, c.stop_at_mark, ended);
    EXPECT_EQ(reads, c.reads) << c.chunks.front();
    EXPECT_EQ(filled, c.filled) << c.chunks.front();
    EXPECT_EQ(ended, c.ended) << c.chunks.front();
  }
}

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
  output.write("56789");
  EXPECT_EQ(out, "1234");
  output.flush();
  EXPECT_EQ(out, "123456789");
}

}  // namespace
}  // namespace haufzahl
