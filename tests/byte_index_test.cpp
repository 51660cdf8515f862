// SPDX-License-Identifier: MIT
// The byte index against a byte-by-byte reading of its block, with every
// kernel this machine can run, and which kernel counts; and the vector
// form of the key comparison (SSE2 or NEON) against the bytes it compares.
#include "scan/byte_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "each_kernel.h"
#include "scan/padded_bytes.h"

namespace haufzahl {
namespace {

using kernel = byte_index::kernel;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string bytes;
  for (std::size_t i = 0; i < times; ++i) {
    bytes += piece;
  }
  return bytes;
}

// Mostly LFs, TABs and bytes that differ from them in one bit.
std::string noisy(std::size_t size, unsigned seed) {
  static const std::string alphabet("\n\t\r\x1a\0 a\x8a\x89\x0b\x08\xff", 12);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes += alphabet[pick(random)];
  }
  return bytes;
}

// 64 words; word w has its LF at byte w and its TAB at byte 63 - w.
std::string walking_marks() {
  std::string bytes;
  for (std::size_t word = 0; word < byte_index::bits_per_word; ++word) {
    std::string piece(byte_index::bits_per_word, 'x');
    piece[word] = '\n';
    piece[byte_index::bits_per_word - 1 - word] = '\t';
    bytes += piece;
  }
  return bytes;
}

std::string with_tabs_at(std::size_t size, std::initializer_list<std::size_t> tabs) {
  std::string bytes(size, 'x');
  for (const std::size_t at : tabs) {
    bytes[at] = '\t';
  }
  return bytes;
}

// Builds `index` over the first `size` of a copy of `bytes`, followed by
// the readable bytes build() may look at, none of them an LF or a TAB.
void build_over(byte_index& index, std::string_view bytes, std::size_t size) {
  std::vector<char> buffer(bytes.begin(), bytes.end());
  buffer.resize(std::max(bytes.size(), size) + byte_index::bits_per_word, 'z');
  index.build(buffer.data(), size);
}

// A TAB mask as its 64 bytes, from the first: a T for each TAB.
std::string tab_bytes(std::uint64_t tabs) {
  std::string bytes;
  for (std::size_t i = 0; i < byte_index::bits_per_word; ++i) {
    bytes += (tabs >> i & 1U) != 0 ? 'T' : '.';
  }
  return bytes;
}

// Whether `index` shows exactly the LFs and TABs of `block`, byte by byte.
::testing::AssertionResult shows_exactly(const byte_index& index, std::string_view block) {
  const std::size_t size = block.size();
  if (index.covered() != size) {
    return ::testing::AssertionFailure() << "covers " << index.covered() << " bytes, not " << size;
  }
  for (std::size_t from = 0; from <= size; ++from) {
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < byte_index::bits_per_word && from + i < size; ++i) {
      expected |= (block[from + i] == '\t' ? std::uint64_t{1} : 0) << i;
    }
    const std::uint64_t shown = index.tabs_at(from);
    if (shown != expected) {
      return ::testing::AssertionFailure()
             << "tabs_at(" << from << ") shows\n  " << tab_bytes(shown) << ", not\n  "
             << tab_bytes(expected);
    }
    // The bytes near `from`, as one load shows them, of both kinds; the
    // bits above near_bytes are not the bytes'.
    constexpr std::uint64_t shown_near = (std::uint64_t{1} << byte_index::near_bytes) - 1;
    std::uint64_t near_tabs = 0;
    std::uint64_t near_line_feeds = 0;
    for (std::size_t i = 0; i < byte_index::near_bytes && from + i < size; ++i) {
      near_tabs |= (block[from + i] == '\t' ? std::uint64_t{1} : 0) << i;
      near_line_feeds |= (block[from + i] == '\n' ? std::uint64_t{1} : 0) << i;
    }
    const std::uint64_t tabs_near = byte_index::near(index.tab_words(), from) & shown_near;
    const std::uint64_t line_feeds_near =
        byte_index::near(index.line_feed_words(), from) & shown_near;
    if (tabs_near != near_tabs || line_feeds_near != near_line_feeds) {
      return ::testing::AssertionFailure()
             << "near(" << from << ") shows TABs\n  " << tab_bytes(tabs_near) << ", not\n  "
             << tab_bytes(near_tabs) << "\nand LFs\n  " << tab_bytes(line_feeds_near) << ", not\n  "
             << tab_bytes(near_line_feeds);
    }
  }
  std::vector<std::size_t> next_tab(size + 1, size);
  for (std::size_t at = size; at-- > 0;) {
    next_tab[at] = block[at] == '\t' ? at : next_tab[at + 1];
  }
  for (std::size_t from = 0; from <= size; ++from) {
    // Every limit up to two words on, and the end of the block.
    const std::size_t near = std::min(size, from + 2 * byte_index::bits_per_word);
    for (std::size_t limit = from; limit <= size; limit = limit < near ? limit + 1 : size + 1) {
      const std::size_t expected = std::min(next_tab[from], limit);
      const std::size_t shown = index.next_tab(from, limit);
      if (shown != expected) {
        return ::testing::AssertionFailure()
               << "next_tab(" << from << ", " << limit << ") is " << shown << ", not " << expected;
      }
    }
  }
  // The next LF from every offset, the end of the block and one past it
  // included.
  std::size_t next_line_feed = size;
  for (std::size_t from = size + 2; from-- > 0;) {
    if (from < size && block[from] == '\n') {
      next_line_feed = from;
    }
    std::size_t at = size + 100;
    const bool found = index.next_line_feed(from, at);
    if (found != (next_line_feed < size) || (found && at != next_line_feed)) {
      return ::testing::AssertionFailure()
             << "next_line_feed(" << from << ") gives " << (found ? "" : "no LF, ") << at
             << ", not " << (next_line_feed < size ? "" : "no LF, ") << next_line_feed;
    }
  }
  return ::testing::AssertionSuccess();
}

struct block_case {
  const char* name;
  std::string bytes;  // the block, and what lies behind it
  std::size_t size;   // how many of them build() is given
  std::size_t covered;
  std::size_t capacity = 4096;
};

std::vector<block_case> block_cases() {
  const std::string marks = repeat("\n\t", 64);
  return {
      {"empty", marks, 0, 0},
      {"one_line_feed", marks, 1, 1},
      {"one_short_of_a_word", marks, 63, 63},
      {"tail_behind_the_size", noisy(100, 1) + marks, 100, 100},
      {"whole_words", noisy(256, 2) + marks, 256, 256},
      {"line_feeds_everywhere", repeat("\n", 256), 192, 192},
      {"tabs_everywhere", repeat("\t", 256), 200, 200},
      {"walking_marks", walking_marks(), 4096, 4096},
      {"tabs_at_word_boundaries", with_tabs_at(300, {0, 62, 63, 64, 65, 127, 128, 255, 256, 299}),
       300, 300},
      {"noisy", noisy(3000, 3) + marks, 2999, 2999},
      {"beyond_the_capacity", repeat("\n\tx", 100), 300, 128, 100},
  };
}

void PrintTo(const block_case& c, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << c.name;
}

class ByteIndex : public testing::each_kernel<> {};

class ByteIndexBlock : public testing::each_kernel<std::tuple<kernel, block_case>> {};

TEST_P(ByteIndexBlock, ShowsTheCoveredBytesAlone) {
  const block_case& c = std::get<1>(GetParam());
  byte_index index(c.capacity);
  build_over(index, c.bytes, c.size);
  EXPECT_TRUE(shows_exactly(index, std::string_view(c.bytes).substr(0, c.covered)));
}

INSTANTIATE_TEST_SUITE_P(Kernels, ByteIndexBlock,
                         ::testing::Combine(::testing::ValuesIn(byte_index::usable_kernels()),
                                            ::testing::ValuesIn(block_cases())),
                         [](const auto& info) {
                           return std::string(byte_index::kernel_name(std::get<0>(info.param))) +
                                  "_" + std::get<1>(info.param).name;
                         });

TEST(ByteIndexUnbuilt, ShowsNothing) {
  // Blocks of marks freed just before, which the index's words are likely
  // to be given again.
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::uint64_t> freed(4096 / 64 + 2, ~std::uint64_t{0});
    ASSERT_EQ(freed.front(), ~std::uint64_t{0});
  }
  const byte_index index(4096);
  EXPECT_EQ(index.covered(), 0U);
  EXPECT_TRUE(shows_exactly(index, ""));
}

TEST_P(ByteIndex, RebuildForgetsTheEarlierBlock) {
  byte_index index(4096);
  const std::string marks = repeat("\t\n", 2048);
  build_over(index, marks, marks.size());
  std::size_t first = 0;
  ASSERT_TRUE(index.next_line_feed(0, first));
  EXPECT_EQ(first, 1U);
  // Shorter blocks with no mark behind them: any bit there is the earlier
  // block's.
  const std::string blocks[] = {
      with_tabs_at(70, {5}) + "\n", "", noisy(130, 4), marks, repeat("x", 64), noisy(1, 5)};
  for (const std::string& block : blocks) {
    build_over(index, block, block.size());
    EXPECT_TRUE(shows_exactly(index, block)) << "after a block of " << block.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ByteIndex, ::testing::ValuesIn(byte_index::usable_kernels()),
                         testing::kernel_test_name);

// The kernel a process counts with is the fastest that the CPU says it
// can run, and the portable loop is the last one left: a kernel that
// wrongly says it cannot run, or a table out of order, would only cost
// speed, which no other test sees.
TEST(KernelChoice, IsTheFastestTheCpuRuns) {
  std::string_view fastest = "portable";
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    fastest = "avx512";
  } else if (__builtin_cpu_supports("avx2")) {
    fastest = "avx2";
  } else {
    fastest = "sse2";
  }
#elif defined(__aarch64__) && defined(__ARM_NEON)
  fastest = "neon";
#endif
  const std::vector<kernel> usable = byte_index::usable_kernels();
  ASSERT_FALSE(usable.empty());
  EXPECT_EQ(byte_index::kernel_name(usable.front()), fastest);
  EXPECT_EQ(byte_index::kernel_name(usable.back()), "portable");
  EXPECT_EQ(byte_index::active_kernel(), usable.front());
}

TEST(SameBlocks, SeesEveryDifferenceWithinTheSizeAndNoneBehindIt) {
  // Every size up to three blocks and one byte; each byte it may read, the
  // 15 behind the size among them, differing in its lowest or highest bit.
  for (std::size_t size = 0; size <= 3 * vector_bytes + 1; ++size) {
    const std::string a = noisy(size + vector_bytes, static_cast<unsigned>(size));
    const std::string copy(a.begin(), a.end());  // the same bytes elsewhere
    ASSERT_TRUE(same_padded(a.data(), copy.data(), size)) << "size " << size;
    for (std::size_t at = 0; at < size + vector_bytes - 1; ++at) {
      for (const unsigned flip : {0x01U, 0x80U}) {
        std::string b = a;
        b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ flip);
        ASSERT_EQ(same_padded(a.data(), b.data(), size), at >= size)
            << "size " << size << ", byte " << at << " differs in bit " << flip;
      }
    }
  }
}

}  // namespace
}  // namespace haufzahl
