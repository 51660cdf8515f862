// SPDX-License-Identifier: MIT
// The block pipeline against the model and the plain engine: boundaries
// everywhere, and failures in any block.

#include "parallel/parallel_counter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "counting/run_counter.h"
#include "counting/stream_counter.h"
#include "memory_streams.h"
#include "noisy_source.h"
#include "reference_model.h"
#include "source_generator.h"
#include "system/platform.h"

namespace haufzahl {
namespace {

parallel_settings tiny(std::size_t block_size, std::size_t threads = 3, std::size_t in_flight = 3) {
  parallel_settings settings;
  settings.threads = threads;
  settings.block_size = block_size;
  settings.blocks_in_flight = in_flight;
  settings.block_output_buffer = 64;
  settings.write_buffer = 64;
  return settings;
}

std::string in_order(const std::string& source, const parallel_settings& settings,
                     std::size_t chunk) {
  std::string target;
  count_blocks_in_order(testing::memory_source(source, chunk), testing::string_sink(target),
                        settings);
  return target;
}

std::string at_offsets(const std::string& source, const parallel_settings& settings,
                       std::size_t chunk) {
  std::string target;
  count_blocks_at_offsets(testing::memory_source_at(source, chunk), testing::string_sink(target),
                          settings);
  return target;
}

// What the plain engine writes for `source`, and a pipeline's settings of
// four threads and blocks of `block_size` bytes.
std::string plain_target(const std::string& source) {
  std::string plain;
  count_stream(testing::memory_source(source, 1U << 20U), testing::string_sink(plain));
  return plain;
}

parallel_settings four_threads(std::size_t block_size) {
  parallel_settings settings;
  settings.threads = 4;
  settings.block_size = block_size;
  return settings;
}

TEST(Parallel, MatchesModelAndPlainEngineAtTinyBlocks) {
  std::mt19937 random(20261223);
  std::uniform_int_distribution<std::size_t> small(1, 70);
  std::uniform_int_distribution<std::size_t> few(2, 4);
  for (int round = 0; round < 3000; ++round) {
    const std::string source = testing::noisy_source(random);
    const parallel_settings settings = tiny(small(random), few(random), few(random));
    const std::size_t chunk = small(random);
    const std::string expected = model::haufzahl_output(source);
    std::string plain;
    count_stream(testing::memory_source(source, chunk), testing::string_sink(plain),
                 {small(random), small(random)});
    ASSERT_EQ(plain, expected) << "round " << round;
    ASSERT_EQ(in_order(source, settings, chunk), expected)
        << "round " << round << " block " << settings.block_size;
    ASSERT_EQ(at_offsets(source, settings, chunk), expected)
        << "round " << round << " block " << settings.block_size;
  }
}

TEST(Parallel, JoinsAcrossBlockBoundaries) {
  const std::string long_key(100, 'k');
  const struct {
    const char* what;
    std::string source;
    std::size_t block;
  } cases[] = {
      {"line split between blocks", "1\t\ta\t\tkey\n2\t\tb\t\tkey\n3\t\tc\t\tother\n", 5},
      {"run over many blocks", "a\t\tb\t\tk\nc\t\td\t\tk\ne\t\tf\t\tk\ng\t\th\t\tk\n", 3},
      {"CR LF split between blocks", "a\t\tb\t\tk\r\nc\t\td\t\tk\r\n", 8},
      {"lone CR at the end of a block", "a\t\tb\t\tk\rx\nc\t\td\t\tk\rx\n", 7},
      {"line longer than many blocks", "1\t\t2\t\t" + long_key + "\n3\t\t4\t\t" + long_key + "\n",
       4},
      {"0x1A in a later block", "a\t\tb\t\tk\nc\t\td\t\tk\x1a\t\tz\nnever\n", 4},
      // Its record fits neither the joiner's write buffer nor a line it
      // could take over, so the open run holds copies of its pieces.
      {"block's last run larger than the write buffer",
       "1\t\ta\t\tk\n2\t\tb\t\t" + std::string(150, 'x') + "\n3\t\tc\t\t" + std::string(200, 'y') +
           "\n",
       256},
      {"0x1A at a block start",
       "a\t\tb\t\tk\n\x1a"
       "after\n",
       8},
      {"last line without LF", "a\t\tb\t\tk\nc\t\td\t\tk", 3},
      {"last line without LF after a CR", "a\t\tb\t\tk\r\nc\t\td\t\tk\r", 3},
      {"CR before the end, then LF alone", "a\t\tb\t\tk\r", 8},
      {"empty lines only", "\n\n\n\n\n\n\n\n", 2},
      {"no line feed at all", "abc\tdef", 2},
      {"empty source", "", 4},
  };
  for (const auto& c : cases) {
    const std::string expected = model::haufzahl_output(c.source);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}}) {
      EXPECT_EQ(in_order(c.source, tiny(c.block), chunk), expected) << c.what;
      EXPECT_EQ(at_offsets(c.source, tiny(c.block), chunk), expected) << c.what;
    }
  }
}

TEST(Parallel, CountsOfTenThousandAndMoreSumOverBlocks) {
  const std::string source = std::string(12345, '\n') + "a\t\tb\t\tx\n";
  const std::string expected = "\t\t\t\t(12345) \r\na\t\tb\t\t(0001) x\r\n";
  EXPECT_EQ(in_order(source, tiny(100, 4, 4), 1000), expected);
  EXPECT_EQ(at_offsets(source, tiny(7, 2, 2), 1000), expected);
  // A block of its own holds more than 9999 of them.
  EXPECT_EQ(at_offsets(source, tiny(11000, 2, 2), 1U << 20U), expected);
  // The first block ends in a run of more than 9999 of its lines, behind
  // another run, so that the wider count moves where that record begins.
  std::string behind = "p\t\tq\t\tk\n";
  for (int line = 0; line < 12500; ++line) {
    behind += "a\t\tb\t\tx\n";
  }
  EXPECT_EQ(at_offsets(behind, tiny(90000, 2, 2), 1U << 20U),
            "p\t\tq\t\t(0001) k\r\na\t\tb\t\t(12500) x\r\n");
}

TEST(Parallel, LargeSourcesMatchThePlainEngine) {
  const std::string source =
      bench::generate_source({.bytes = 3U << 20U, .mean_run = 4.0, .crlf = true, .seed = 7});
  const std::string plain = plain_target(source);
  const parallel_settings settings = four_threads(1U << 16U);
  EXPECT_EQ(in_order(source, settings, 1U << 20U), plain);
  EXPECT_EQ(at_offsets(source, settings, 1U << 20U), plain);
}

// The threads hold CPUs of their own while they start, and may run on all
// the caller's CPUs again afterwards: the calling thread is not left on
// one of them, whether it may run on all, on two, or on fewer than there
// are threads.
TEST(Parallel, CallingThreadKeepsItsCpusAndCountsOnAnyOfThem) {
  const std::vector<int> all = platform::thread_cpus();
  if (all.empty()) {
    GTEST_SKIP() << "the CPUs of a thread cannot be asked here";
  }
  const std::string source =
      bench::generate_source({.bytes = 1U << 20U, .mean_run = 2.0, .crlf = false, .seed = 11});
  const std::string plain = plain_target(source);
  const parallel_settings settings = four_threads(1U << 14U);
  const std::vector<std::vector<int>> allowed = {
      all, {all.begin(), all.begin() + (all.size() > 1 ? 2 : 1)}, {all.back()}, all};
  for (const std::vector<int>& cpus : allowed) {
    ASSERT_TRUE(platform::run_thread_on(cpus));
    EXPECT_EQ(at_offsets(source, settings, 1U << 20U), plain) << cpus.size() << " CPUs";
    EXPECT_EQ(in_order(source, settings, 1U << 20U), plain) << cpus.size() << " CPUs";
    EXPECT_EQ(platform::thread_cpus(), cpus) << cpus.size() << " CPUs";
  }
}

// Every thread started takes blocks, also one that comes while the count
// is under way. The first reads wait until four threads read at once (each
// holding a block, of the eight in flight): a thread that cannot take the
// others' tasks never comes, and the wait gives up after a while, however
// late a busy machine runs a thread.
TEST(Parallel, EveryThreadCountsBlocks) {
  const std::string source =
      bench::generate_source({.bytes = 1U << 18U, .mean_run = 4.0, .crlf = false, .seed = 5});
  const byte_source_at read = testing::memory_source_at(source, 1U << 20U);
  std::mutex lock;
  std::condition_variable came;
  std::set<std::thread::id> counting;
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const byte_source_at noted = [&](char* dst, std::size_t size,
                                   std::uint64_t offset) -> std::size_t {
    std::unique_lock<std::mutex> held(lock);
    counting.insert(std::this_thread::get_id());
    came.notify_all();
    came.wait_until(held, given_up, [&] { return counting.size() >= 4; });
    held.unlock();
    return read(dst, size, offset);
  };
  std::string target;
  count_blocks_at_offsets(noted, testing::string_sink(target), four_threads(1U << 10U));
  EXPECT_EQ(target, plain_target(source));
  EXPECT_EQ(counting.size(), 4U);
}

// Failures in any block reach the caller as the same errors the plain
// engine raises, and what was written is a prefix of the right output.
const std::string failing_source = [] {
  std::string source;
  for (int i = 0; i < 200; ++i) {
    source += std::to_string(i) + "\t\tf\t\tk" + std::to_string(i / 3) + "\r\n";
  }
  return source;
}();

TEST(Parallel, ReadFailureInALaterBlockIsReported) {
  const std::string expected = model::haufzahl_output(failing_source);
  for (const std::uint64_t failing_offset : {0U, 50U, 1000U, 2000U}) {
    std::string target;
    const byte_source_at failing = [&](char* dst, std::size_t size,
                                       std::uint64_t offset) -> std::size_t {
      if (offset + size > failing_offset && offset <= failing_offset + 16) {
        throw stream_error(stream_error::direction::reading);
      }
      return testing::memory_source_at(failing_source, size)(dst, size, offset);
    };
    EXPECT_EQ(testing::stream_error_of([&] {
                count_blocks_at_offsets(failing, testing::string_sink(target), tiny(16, 4, 4));
              }),
              stream_error::direction::reading)
        << failing_offset;
    EXPECT_EQ(expected.compare(0, target.size(), target), 0) << failing_offset;
  }
}

TEST(Parallel, NothingBehindAnEndMarkCanFail) {
  const std::string source = "a\t\tb\t\tk\n\x1a" + std::string(100, 'z');
  const byte_source_at failing_behind = [&](char* dst, std::size_t size,
                                            std::uint64_t offset) -> std::size_t {
    if (offset >= 16) {
      throw stream_error(stream_error::direction::reading);
    }
    return testing::memory_source_at(source, size)(dst, size, offset);
  };
  std::string target;
  count_blocks_at_offsets(failing_behind, testing::string_sink(target), tiny(8, 4, 4));
  EXPECT_EQ(target, "a\t\tb\t\t(0001) k\r\n");
}

TEST(Parallel, ReadFailureOfAStreamIsReported) {
  std::size_t given = 0;
  const byte_source failing = [&](char* dst, std::size_t size) -> std::size_t {
    if (given >= 500) {
      throw stream_error(stream_error::direction::reading);
    }
    const std::size_t n = std::min<std::size_t>(size, 7);
    failing_source.copy(dst, n, given);
    given += n;
    return n;
  };
  std::string target;
  EXPECT_THROW(count_blocks_in_order(failing, testing::string_sink(target), tiny(16, 3, 3)),
               stream_error);
}

TEST(Parallel, WriteFailureAtFirstMiddleOrFinalWriteIsReported) {
  const std::string expected = model::haufzahl_output(failing_source);
  for (const int failing_call : {1, 5, 1000}) {
    std::string target;
    int calls = 0;
    const byte_sink sink = [&](const char* src, std::size_t size) {
      if (++calls == failing_call) {
        throw stream_error(stream_error::direction::writing);
      }
      target.append(src, size);
    };
    // With 1000 the only failing write is the final flush of a large buffer.
    parallel_settings settings = tiny(32, 4, 4);
    if (failing_call == 1000) {
      settings.write_buffer = 1U << 20U;
      calls = 999;
    }
    EXPECT_EQ(testing::stream_error_of([&] {
                count_blocks_at_offsets(testing::memory_source_at(failing_source, 64), sink,
                                        settings);
              }),
              stream_error::direction::writing)
        << "call " << failing_call;
    EXPECT_EQ(expected.compare(0, target.size(), target), 0) << failing_call;
    if (failing_call == 1000) {
      EXPECT_TRUE(target.empty());
    }
  }
}

TEST(Parallel, RunningOutOfMemoryInAWorkerIsReported) {
  for (const std::uint64_t failing_offset : {0U, 300U}) {
    const byte_source_at source = [&](char* dst, std::size_t size,
                                      std::uint64_t offset) -> std::size_t {
      if (offset >= failing_offset && offset < failing_offset + 32) {
        throw std::bad_alloc();
      }
      return testing::memory_source_at(failing_source, size)(dst, size, offset);
    };
    std::string target;
    EXPECT_THROW(count_blocks_at_offsets(source, testing::string_sink(target), tiny(32, 4, 4)),
                 std::bad_alloc);
  }
}

}  // namespace
}  // namespace haufzahl
