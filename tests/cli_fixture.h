// SPDX-License-Identifier: MIT
// The end-to-end tests' fixture: the built tool run in a folder of its own,
// the bytes its messages must be, and the sources the tests count.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"

namespace haufzahl::testing {

// What the console shows, byte for byte, written out here rather than taken
// from the tool: a wrong text in the tool fails the tests. Every message
// but the usage is the banner, the text and CR LF, in ISO 8859-1.
inline const std::string usage = "haufzahl <quelldatei> <zieldatei>";

inline std::string shown(const std::string& text) { return "HAUFZAHL..." + text + "\r\n"; }
inline std::string finished() { return shown("fertig"); }
inline std::string open_failed(const std::string& path) {
  return shown(
      "Fehler beim \xD6"
      "ffnen der Datei " +
      path);
}
inline std::string read_failed(const std::string& path) {
  return shown("Fehler beim Lesen der Datei " + path);
}
inline std::string write_failed(const std::string& path) {
  return shown("Fehler beim Schreiben der Datei " + path);
}
inline std::string is_the_source(const std::string& target) {
  return shown("Fehler: Zieldatei " + target + " ist die Quelldatei");
}
inline std::string out_of_memory() { return shown("Fehler: nicht genug Speicher"); }

#ifdef HAUFZAHL_WINDOWS_TOOL
// The Windows tool, under wine: a test that needs what only POSIX has
// skips, and says why.
inline constexpr bool windows_tool = true;
inline const std::string null_device = "NUL";
#else
inline constexpr bool windows_tool = false;
inline const std::string null_device = "/dev/null";
#endif

// Checks of peak memory and memory limits only hold without the sanitizers'
// own overhead, and without wine's, whose memory counts in the peak of the
// Windows tool it runs.
#if !defined(HAUFZAHL_SANITIZED) && !defined(HAUFZAHL_WINDOWS_TOOL)
inline constexpr bool measure_memory = true;
#else
inline constexpr bool measure_memory = false;
#endif
#if defined(HAUFZAHL_SANITIZED)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

inline const std::string example_source =
    "17\t\tAlpha\t\tKey A\r\n23\t\tBeta\t\tKey A\r\n40\t\tDelta\t\tKey B\n";
inline const std::string example_target =
    "17\t\tAlpha\t\t(0002) Key A\r\n40\t\tDelta\t\t(0001) Key B\r\n";

inline void write_file(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts `count` copies of `bytes` into `out`, without holding them all.
inline void put_repeated(std::ostream& out, const std::string& bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out << bytes;
  }
}

// Writes `count` copies of `bytes` between `head` and `tail`.
inline void write_repeated(const std::string& file, const std::string& head,
                           const std::string& bytes, std::size_t count,
                           const std::string& tail = "") {
  std::ofstream out(file, std::ios::binary);
  out << head;
  put_repeated(out, bytes, count);
  out << tail;
}

// Whether `file` is `head`, `count` copies of `bytes` and `tail`.
inline ::testing::AssertionResult holds_repeated(const std::string& file, const std::string& head,
                                                 const std::string& bytes, std::size_t count,
                                                 const std::string& tail) {
  std::ifstream in(file, std::ios::binary);
  std::string chunk(std::max(head.size(), std::max(bytes.size(), tail.size())), '\0');
  const auto next_is = [&](const std::string& expected) {
    return in.read(chunk.data(), static_cast<std::streamsize>(expected.size())) &&
           chunk.compare(0, expected.size(), expected) == 0;
  };
  if (!next_is(head)) {
    return ::testing::AssertionFailure() << file << " does not start as it should";
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!next_is(bytes)) {
      return ::testing::AssertionFailure() << file << " differs in copy " << i << " of " << count;
    }
  }
  if (!next_is(tail) || in.peek() != std::ifstream::traits_type::eof()) {
    return ::testing::AssertionFailure() << file << " does not end as it should";
  }
  return ::testing::AssertionSuccess();
}

// Whether `file` holds `expected`, shown in full where it is short.
inline ::testing::AssertionResult holds(const std::string& file, const std::string& expected) {
  if (!std::filesystem::exists(file)) {
    return ::testing::AssertionFailure() << file << " is missing";
  }
  const std::string bytes = read_file(file);
  if (bytes == expected) {
    return ::testing::AssertionSuccess();
  }
  if (bytes.size() + expected.size() < 4096) {
    return ::testing::AssertionFailure() << file << " holds\n  " << ::testing::PrintToString(bytes)
                                         << ", not\n  " << ::testing::PrintToString(expected);
  }
  const auto differs = std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << file << " holds " << bytes.size() << " bytes, not " << expected.size()
         << ", and differs from byte " << differs.first - bytes.begin() << " on";
}

// Two keys that take turns, over 40 MiB: a file for eight threads, with a
// record for each line.
inline const std::string alternating_lines = "a\t\tb\t\tc\nd\t\te\t\tf\n";
inline const std::size_t alternating_copies = (std::size_t{40} << 20U) / alternating_lines.size();

inline void write_alternating(const std::string& file) {
  write_repeated(file, "", alternating_lines, alternating_copies);
}

inline ::testing::AssertionResult holds_alternating(const std::string& file) {
  return holds_repeated(file, "", "a\t\tb\t\t(0001) c\r\nd\t\te\t\t(0001) f\r\n",
                        alternating_copies, "");
}

// One line whose key is `mebibytes` MiB of x, with its line end or without.
inline void write_long_line(const std::string& file, std::size_t mebibytes, bool line_end) {
  write_repeated(file, "a\t\tb\t\t", std::string(1U << 20U, 'x'), mebibytes, line_end ? "\n" : "");
}

inline ::testing::AssertionResult holds_long_line(const std::string& file, std::size_t mebibytes) {
  return holds_repeated(file, "a\t\tb\t\t(0001) ", std::string(1U << 20U, 'x'), mebibytes, "\r\n");
}

// A source and the target it gives.
struct counted_source {
  std::string source;
  std::string target;
};

// Runs of three lines in CR LF over 9 MiB: a file and a pipe this large
// are counted on several threads unless told otherwise, and many a CR LF
// is split between two of their blocks.
inline const counted_source& threaded() {
  static const counted_source runs = [] {
    counted_source made;
    int lines = 0;
    for (; made.source.size() < (std::size_t{9} << 20U); ++lines) {
      made.source += std::to_string(lines) + "\t\tx\t\tk" + std::to_string(lines / 3) + "\r\n";
    }
    for (int first = 0; first < lines; first += 3) {
      made.target += std::to_string(first) + "\t\tx\t\t(000" +
                     std::to_string(std::min(3, lines - first)) + ") k" +
                     std::to_string(first / 3) + "\r\n";
    }
    return made;
  }();
  return runs;
}

// How the tool gets its source: as the file itself, or as standard input
// (/dev/stdin) through a pipe that a shell's cat fills from the file, so
// that the test holds none of it.
enum class source_kind { file, pipe };

inline std::string source_kind_name(source_kind from) {
  return from == source_kind::file ? "from_a_file" : "from_a_pipe";
}

inline void PrintTo(source_kind from,  // NOLINT(readability-identifier-naming)
                    std::ostream* out) {
  *out << source_kind_name(from);
}

// A folder of its own for each test, and the tool run in it.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "haufzahl-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override { std::filesystem::remove_all(dir_); }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the tool, or the program that `command` starts, and checks that
  // nothing went to standard error.
  static process_result haufzahl(std::vector<std::string> args, const process_options& options = {},
                                 std::vector<std::string> command = {HAUFZAHL_EXECUTABLE}) {
    command.insert(command.end(), args.begin(), args.end());
    process_result result = run_process(command, options);
    EXPECT_EQ(result.err, "");
    return result;
  }

  // Runs the tool on the source in `file`, as `from` says, into `target`.
  static process_result haufzahl_from(source_kind from, const std::string& file,
                                      const std::string& target,
                                      const process_options& options = {}) {
    if (from == source_kind::file) {
      return haufzahl({file, target}, options);
    }
    return haufzahl({file, HAUFZAHL_EXECUTABLE, "/dev/stdin", target}, options,
                    {"/bin/sh", "-c", R"(cat "$0" | exec "$@")"});
  }

  // Runs the tool (as command_ says) on a FIFO that the test feeds: the
  // first `head_size` bytes of threaded().source, then, while the tool
  // waits for the rest, `watch` with its process id, then the rest. The
  // tool must count it as from a file.
  void run_on_fifo(std::size_t head_size, process_options options,
                   const std::function<void(pid_t)>& watch) {
    const std::string& source = threaded().source;
    ASSERT_EQ(::mkfifo(path("in.fifo").c_str(), 0600), 0);
    std::promise<pid_t> started;
    options.started = [&](pid_t tool) { started.set_value(tool); };
    process_result result;
    std::thread tool([&] {
      result = haufzahl({path("in.fifo"), path("out.txt")}, options, command_);
    });
    const pid_t id = started.get_future().get();
    const int feed = ::open(path("in.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    const auto put = [&](std::size_t from, std::size_t size) {
      while (size > 0) {
        const ssize_t written = ::write(feed, source.data() + from, size);
        if (written <= 0) {
          return;
        }
        from += static_cast<std::size_t>(written);
        size -= static_cast<std::size_t>(written);
      }
    };
    put(0, head_size);
    watch(id);
    put(head_size, source.size() - head_size);
    ::close(feed);
    tool.join();
    std::filesystem::remove(path("in.fifo"));
    EXPECT_EQ(result.out, finished());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(holds(path("out.txt"), threaded().target));
  }

  std::filesystem::path dir_;
  std::vector<std::string> command_{HAUFZAHL_EXECUTABLE};  // what run_on_fifo() starts
};

}  // namespace haufzahl::testing
