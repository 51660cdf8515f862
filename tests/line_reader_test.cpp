// SPDX-License-Identifier: MIT
#include "counting/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_streams.h"

namespace haufzahl {
namespace {

// Feeds short sources from memory through the text layer into a line reader and compares the
// fields it cuts, one row per shape of line. A line has to be read before its fields are cut, and
// each cut moves on from where the last one ended.
struct cut_case {
  const char* name;
  std::string line;
  std::vector<std::string> fields;  // the first four cuts
};

class FieldCut : public ::testing::TestWithParam<cut_case> {};

TEST_P(FieldCut, CutsAsSeparatorsOfTabAndOneSkippedByte) {
  const cut_case& c = GetParam();
  text_input input(testing::memory_source(c.line, 4096));
  line_reader reader(input);
  ASSERT_TRUE(reader.read_line());
  std::vector<std::string> fields;
  // Always four cuts, so that rows with fewer fields also show that cutting past the end gives
  // empty fields.
  for (int i = 0; i < 4; ++i) {
    reader.next_field();
    fields.emplace_back(reader.field());
  }
  EXPECT_EQ(fields, c.fields);
  EXPECT_FALSE(reader.read_line());
}

// A cut ends at a TAB and drops the byte behind it, whatever it is: "x\ty\tz\n" gives "x", loses
// the y, gives an empty field, loses the z and leaves "\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCut,
    ::testing::Values(
        cut_case{"three_fields", "17\t\tAlpha\t\tKey A\n", {"17", "Alpha", "Key A\n", ""}},
        cut_case{"line_feed_only", "\n", {"\n", "", "", ""}},
        cut_case{"leading_tab", "\tXy\t\tk\n", {"", "y", "k\n", ""}},
        cut_case{"single_tabs_lose_a_byte", "x\ty\tz\n", {"x", "", "\n", ""}},
        cut_case{"tab_in_third_field", "1\t\t2\t\tk\tmore\n", {"1", "2", "k", "ore\n"}},
        cut_case{"skipped_byte_is_line_feed", "a\t\n", {"a", "", "", ""}},
        cut_case{"no_tab", "hello\n", {"hello\n", "", "", ""}},
        cut_case{"spaces_and_high_bytes",
                 "\xe4 \xf6\t\t \xdf \t\t\xfc\n",
                 {"\xe4 \xf6", " \xdf ", "\xfc\n", ""}},
        cut_case{"crlf_source", "a\t\tb\t\tc\r\n", {"a", "b", "c\n", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldCut, CrLfAndLfSourcesGiveTheSameLine) {
  // With one byte per read, CR and LF never arrive together, so the pair has to be recognised
  // across two reads.
  text_input crlf(testing::memory_source("a\t\tb\t\tc\r\n", 1), 1);
  text_input lf(testing::memory_source("a\t\tb\t\tc\n", 1), 1);
  line_reader from_crlf(crlf);
  line_reader from_lf(lf);
  ASSERT_TRUE(from_crlf.read_line());
  ASSERT_TRUE(from_lf.read_line());
  EXPECT_EQ(from_crlf.line(), from_lf.line());
}

TEST(FieldCut, EmptySourceHasNoLine) {
  text_input input(testing::memory_source("", 1));
  line_reader reader(input);
  EXPECT_FALSE(reader.read_line());
}

}  // namespace
}  // namespace haufzahl
