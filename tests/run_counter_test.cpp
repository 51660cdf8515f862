// SPDX-License-Identifier: MIT
#include "counting/run_counter.h"
#include "counting/stream_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "memory_streams.h"
#include "parallel/parallel_counter.h"
#include "reference_model.h"
#include "scan/byte_index.h"

namespace haufzahl {
namespace {

// Feeds source bytes from memory to the run counter and compares the target bytes with what the
// rules demand. The short cases go through count with default settings and carry their expected
// output written out by hand, with CR LF line ends. The long generated source is compared with
// model::haufzahl_output instead, once for each usable kernel, read size and write buffer, and
// again through the threaded block path. The kernel choice outlasts the call that makes it, so the
// test that changes it sets it again at its end.
std::string count(const std::string& source) {
  std::string target;
  count_stream(testing::memory_source(source, 4096), testing::string_sink(target));
  return target;
}

// Below four digits the count is padded with zeros, and from 10000 on it widens instead of being
// cut. INT64_MAX, with 19 digits, shows that record::count_digits has room for the largest count.
TEST(FormatCount, FourDigitsAtLeastAndAllDigitsAbove) {
  const std::pair<std::int64_t, const char*> cases[] = {{1, "0001"},
                                                        {42, "0042"},
                                                        {999, "0999"},
                                                        {9999, "9999"},
                                                        {10000, "10000"},
                                                        {123456, "123456"},
                                                        {INT64_MAX, "9223372036854775807"}};
  for (const auto& [n, text] : cases) {
    record::count_digits digits{};
    EXPECT_EQ(record::format_count(n, digits), text);
  }
}

// Key A comes back after Key B and starts a new record: runs of neighbouring lines are counted,
// not totals per key. The first record takes 17 and Alpha from the first of its three lines.
TEST(CountRuns, WorkedExample) {
  const std::string source =
      "17\t\tAlpha\t\tKey A\n"
      "23\t\tBeta\t\tKey A\n"
      "31\t\tGamma\t\tKey A\n"
      "40\t\tDelta\t\tKey B\n"
      "52\t\tEps\t\tKey A\n";
  EXPECT_EQ(count(source),
            "17\t\tAlpha\t\t(0003) Key A\r\n"
            "40\t\tDelta\t\t(0001) Key B\r\n"
            "52\t\tEps\t\t(0001) Key A\r\n");
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The other two are raw bytes, std::string because they may hold NULs.
struct runs_case {
  const char* name;
  std::string source;
  std::string target;
};

class CountRunsCase : public ::testing::TestWithParam<runs_case> {};

TEST_P(CountRunsCase, WritesOneRecordPerRun) {
  EXPECT_EQ(count(GetParam().source), GetParam().target);
}

// A cut skips two bytes whatever they are: in "a\tbc" the TAB and the b go, which leaves "c" as
// the second field. A key is compared with its LF still on it, so a "k" cut off by a TAB and a "k"
// at a line's end are two runs, though both print as k. Literals are split behind \x1a because a
// following e would be read as another hex digit, and strings with NULs give their length because
// a plain literal would end at the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountRunsCase,
    ::testing::Values(
        runs_case{"empty_source", "", ""},
        runs_case{"one_line", "a\t\tb\t\tk\n", "a\t\tb\t\t(0001) k\r\n"},
        runs_case{"case_and_trailing_space_differ", "1\t\t1\t\tk\n2\t\t2\t\tK\n3\t\t3\t\tK \n",
                  "1\t\t1\t\t(0001) k\r\n2\t\t2\t\t(0001) K\r\n3\t\t3\t\t(0001) K \r\n"},
        runs_case{"empty_key_is_a_key", "a\t\tb\t\t\nc\t\td\t\t\ne\t\tf\t\tk\n",
                  "a\t\tb\t\t(0002) \r\ne\t\tf\t\t(0001) k\r\n"},
        runs_case{"first_line_fields_kept", "1\t\tx\t\tk\n2\t\ty\t\tk\n", "1\t\tx\t\t(0002) k\r\n"},
        runs_case{"crlf_and_lf_lines_join", "a\t\tb\t\tk\r\nc\t\td\t\tk\n",
                  "a\t\tb\t\t(0002) k\r\n"},
        runs_case{"last_line_without_lf_continues_run", "a\t\tb\t\tk\nc\t\td\t\tk",
                  "a\t\tb\t\t(0002) k\r\n"},
        runs_case{"last_line_before_mark",
                  "a\t\tb\t\tk\nc\t\td\t\tz\x1a"
                  "e\t\tf\t\tz\n",
                  "a\t\tb\t\t(0001) k\r\nc\t\td\t\t(0001) z\r\n"},
        runs_case{"no_tab", "hello\n", "hello\t\t\t\t(0001) \r\n"},
        runs_case{"one_tab", "a\t\n", "a\t\t\t\t(0001) \r\n"},
        runs_case{"one_tab_and_field", "a\tbc\n", "a\t\tc\t\t(0001) \r\n"},
        runs_case{"tab_in_key", "1\t\t2\t\tk\tmore\n", "1\t\t2\t\t(0001) k\r\n"},
        runs_case{"line_feed_only", "\n", "\t\t\t\t(0001) \r\n"},
        runs_case{"single_tabs", "x\ty\tz\n", "x\t\t\t\t(0001) \r\n"},
        runs_case{"cut_key_differs_from_full_key", "a\t\tb\t\tk\tx\nc\t\td\t\tk\n",
                  "a\t\tb\t\t(0001) k\r\nc\t\td\t\t(0001) k\r\n"},
        runs_case{"nul_bytes_compared", std::string("a\t\tb\t\t\0x\nc\t\td\t\t\0y\n", 18),
                  std::string("a\t\tb\t\t(0001) \0x\r\nc\t\td\t\t(0001) \0y\r\n", 34)},
        // Behind the first line, records of short and of longer pieces
        // whose separators skip other bytes than TABs.
        runs_case{"skipped_bytes_not_tabs",
                  "1\t\t2\t\tk\n3\tx4\tyj\n" + std::string(20, 'f') + "\t-" + std::string(20, 's') +
                      "\t-k\n5\t-6\t-" + std::string(40, 'k') + "\n",
                  "1\t\t2\t\t(0001) k\r\n3\t\t4\t\t(0001) j\r\n" + std::string(20, 'f') + "\t\t" +
                      std::string(20, 's') + "\t\t(0001) k\r\n5\t\t6\t\t(0001) " +
                      std::string(40, 'k') + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountRuns, LongRunGetsAllDigits) {
  std::string source;
  // The 10000th line takes the count from four digits to five, so the record becomes one byte
  // longer than it was for 9999.
  for (int i = 0; i < 10000; ++i) {
    source += "a\t\tb\t\tk\n";
  }
  // A second run shows that the record behind the widened one starts in the right place.
  source += "c\t\td\t\tj\n";
  // A large output buffer widens the record in place; a small one holds it.
  for (const std::size_t buffer : {std::size_t{8}, text_output::default_buffer_size}) {
    std::string target;
    // The run is 80000 bytes long, so it spans many reads of 4096. Its record is 17 bytes long,
    // more than the write buffer of 8 can hold.
    count_stream(testing::memory_source(source, 4096), testing::string_sink(target),
                 {.read_size = 4096, .write_buffer = buffer});
    EXPECT_EQ(target, "a\t\tb\t\t(10000) k\r\nc\t\td\t\t(0001) j\r\n") << "buffer " << buffer;
  }
}

// Lines whose keys change on nearly every line, then runs of every length,
// odd lines among them, and a run of five digits, then new keys again: the
// windows of lines hold nothing but new keys, or a few long runs, or both,
// and the runs cross the windows' edges.
std::string changing_source() {
  // A fixed seed gives the same source on every run. Another standard library may draw other
  // numbers from the distribution, which does no harm as the expected output is computed from the
  // source itself.
  std::mt19937 random(20261225);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string source;
  int line = 0;
  // The first field is a running number, so a record shows which line its run began with. About
  // one line in five ends in CR LF, which must not split a run.
  const auto add = [&](const std::string& key) {
    source += std::to_string(line++) + "\t\tname\t\t" + key;
    source += percent(random) < 20 ? "\r\n" : "\n";
  };
  const auto new_keys = [&](int lines) {
    for (int i = 0; i < lines; ++i) {
      // The key is built before add raises the number, so it holds the same number as the line's
      // first field and no two of these keys are equal.
      add("Lager Erlangen " + std::to_string(line));
    }
  };
  const std::string odd_lines[] = {"hello\n", "a\t\n", "1\t\t2\t\tk\tmore\n", "x\ty\tz\n", "\n"};
  // The last of these is cut at its TAB, so the digit added below is lost and it is always the key
  // K. The others differ from one i to the next by that digit, and the empty one becomes just "0",
  // "1" or "2".
  const std::string keys[] = {"k", "", "Lager F\xfcrth 1", std::string(40, 'l'), "K\tcut"};
  new_keys(2500);
  for (int i = 0; i < 400; ++i) {
    if (percent(random) < 5) {
      source += odd_lines[static_cast<std::size_t>(percent(random)) % std::size(odd_lines)];
    }
    const std::string key =
        keys[static_cast<std::size_t>(percent(random)) % std::size(keys)] + std::to_string(i % 3);
    // The length is drawn once, in the initialiser, and then counted down.
    for (int n = std::uniform_int_distribution<int>(1, 40)(random); n > 0; --n) {
      add(key);
    }
  }
  // Neighbouring keys of one size that differ in their last byte only (a
  // LF against another byte, or two bytes behind which a TAB cuts), and a
  // key that is the one before it but for its last byte.
  const std::string last_byte_differs[] = {std::string(24, 'm'), std::string(26, 'm') + "\tcut",
                                           std::string(25, 'm') + "\tcut",
                                           std::string(24, 'm') + "x\tcut"};
  for (int i = 0; i < 600; ++i) {
    for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n) {
      // In order the compared keys are 24 m and a LF, 26 m, 25 m, then 24 m and an x. The third
      // and fourth are both 25 bytes long and differ in the last one, as do the fourth and the
      // first of the next round.
      add(last_byte_differs[static_cast<std::size_t>(i) % std::size(last_byte_differs)]);
    }
  }
  for (int i = 0; i < 10001; ++i) {
    add("lang");
  }
  new_keys(2500);
  source += "last\t\tline\t\tno line end";
  return source;
}

TEST(CountRuns, MatchesModelWhereWindowsChangeFromNewKeysToRuns) {
  const std::string source = changing_source();
  // The model's answer is computed once and holds for all settings below, since none of them may
  // change the output.
  const std::string expected = model::haufzahl_output(source);
  for (const byte_index::kernel kernel : byte_index::usable_kernels()) {
    ASSERT_TRUE(byte_index::use_kernel(kernel));
    for (const std::size_t read_size :
         {std::size_t{4096}, std::size_t{65536}, std::size_t{262144}}) {
      for (const std::size_t write_buffer : {std::size_t{64}, text_output::default_buffer_size}) {
        std::string target;
        count_stream(testing::memory_source(source, 5000), testing::string_sink(target),
                     {.read_size = read_size, .write_buffer = write_buffer});
        EXPECT_EQ(target, expected) << byte_index::kernel_name(kernel) << " read " << read_size
                                    << " write " << write_buffer;
      }
    }
    // The blocks of the pipeline change from one to the other mid-block too.
    for (const std::size_t block_size : {std::size_t{40000}, std::size_t{1} << 17U}) {
      // The run of "lang" lines alone is over 170000 bytes, more than the larger block size of
      // 131072. It therefore crosses a block edge at either size, and the counts of its parts must
      // be joined into one record.
      parallel_settings settings;
      settings.threads = 3;
      settings.block_size = block_size;
      std::string target;
      count_blocks_at_offsets(testing::memory_source_at(source, 5000), testing::string_sink(target),
                              settings);
      EXPECT_EQ(target, expected) << byte_index::kernel_name(kernel) << " block " << block_size;
    }
  }
  // Tests that run later in this process would otherwise use the last kernel tried here.
  ASSERT_TRUE(byte_index::use_kernel(byte_index::usable_kernels().front()));
}

}  // namespace
}  // namespace haufzahl
