// SPDX-License-Identifier: MIT
// The built executable, end to end: its messages, exit statuses and files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "process.h"
#include "reference_model.h"

namespace haufzahl {
namespace {

namespace fs = std::filesystem;
using testing::process_options;
using testing::process_result;

const std::string banner = "HAUFZAHL...";
const std::string done = "fertig\r\n";
const std::string usage = "haufzahl <quelldatei> <zieldatei>";

std::string open_failed(const std::string& path) {
  return banner +
         "Fehler beim \xD6"
         "ffnen der Datei " +
         path + "\r\n";
}

const std::string example_source =
    "17\t\tAlpha\t\tKey A\r\n23\t\tBeta\t\tKey A\r\n40\t\tDelta\t\tKey B\n";
const std::string example_target = "17\t\tAlpha\t\t(0002) Key A\r\n40\t\tDelta\t\t(0001) Key B\r\n";

// Writes `count` copies of `bytes` after `head`, without holding them all.
void write_repeated(const std::string& file, const std::string& head, const std::string& bytes,
                    std::size_t count) {
  std::ofstream out(file, std::ios::binary);
  out << head;
  for (std::size_t i = 0; i < count; ++i) {
    out << bytes;
  }
}

// Checks that `file` is `head`, `count` copies of `bytes` and `tail`.
bool holds_repeated(const std::string& file, const std::string& head, const std::string& bytes,
                    std::size_t count, const std::string& tail) {
  std::ifstream in(file, std::ios::binary);
  std::string chunk(std::max(head.size(), std::max(bytes.size(), tail.size())), '\0');
  const auto next_is = [&](const std::string& expected) {
    return in.read(chunk.data(), static_cast<std::streamsize>(expected.size())) &&
           chunk.compare(0, expected.size(), expected) == 0;
  };
  bool same = next_is(head);
  for (std::size_t i = 0; same && i < count; ++i) {
    same = next_is(bytes);
  }
  return same && next_is(tail) && in.peek() == std::ifstream::traits_type::eof();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "haufzahl-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static void write_file(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  static std::string read_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs the tool and checks that nothing went to standard error.
  static process_result haufzahl(std::vector<std::string> args,
                                 const process_options& options = {}) {
    args.insert(args.begin(), HAUFZAHL_EXECUTABLE);
    process_result result = testing::run_process(args, options);
    EXPECT_EQ(result.err, "");
    return result;
  }

  static void expect_reader_gone_is_a_write_error(const std::string& source);

  fs::path dir_;
};

TEST_F(Cli, WrongArgumentCountPrintsUsageAndOpensNothing) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {path("a")}, {path("a"), path("b"), path("c")}}) {
    const process_result result = haufzahl(args);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Cli, CountsRunsIntoTarget) {
  write_file(path("in.txt"), example_source);
  const process_result result = haufzahl({path("in.txt"), path("out.txt")});
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("out.txt")), example_target);
}

TEST_F(Cli, EmptySourceEmptiesTarget) {
  write_file(path("in.txt"), "");
  write_file(path("out.txt"), "old contents");
  const process_result result = haufzahl({path("in.txt"), path("out.txt")});
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::exists(path("out.txt")));
  EXPECT_EQ(read_file(path("out.txt")), "");
}

TEST_F(Cli, ArgumentsStartingWithDashArePaths) {
  write_file(path("-i"), example_source);
  process_options in_dir;
  in_dir.cwd = dir_.string();
  const process_result result = haufzahl({"-i", "--o"}, in_dir);
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(read_file(path("--o")), example_target);
}

TEST_F(Cli, UnopenableSourceLeavesTargetAlone) {
  write_file(path("kept.txt"), "keep me");
  fs::create_directory(path("folder"));
  for (const std::string& source : {path("missing.txt"), path("folder")}) {
    for (const std::string& target : {path("kept.txt"), path("new.txt")}) {
      const process_result result = haufzahl({source, target});
      EXPECT_EQ(result.out, open_failed(source));
      EXPECT_EQ(result.status, 255);
    }
  }
  EXPECT_EQ(read_file(path("kept.txt")), "keep me");
  EXPECT_FALSE(fs::exists(path("new.txt")));
}

TEST_F(Cli, UnopenableTargetIsReported) {
  write_file(path("in.txt"), example_source);
  fs::create_directory(path("folder"));
  for (const std::string& target : {path("missing/out.txt"), path("folder")}) {
    const process_result result = haufzahl({path("in.txt"), target});
    EXPECT_EQ(result.out, open_failed(target));
    EXPECT_EQ(result.status, 255);
  }
}

TEST_F(Cli, RefusesToOverwriteItsSource) {
  write_file(path("in.txt"), example_source);
  fs::create_hard_link(path("in.txt"), path("hard.txt"));
  fs::create_symlink(path("in.txt"), path("soft.txt"));
  process_options in_dir;
  in_dir.cwd = dir_.string();
  for (const std::string& target : {std::string("in.txt"), std::string("./in.txt"), path("in.txt"),
                                    std::string("hard.txt"), std::string("soft.txt")}) {
    const process_result result = haufzahl({"in.txt", target}, in_dir);
    EXPECT_EQ(result.out, banner + "Fehler: Zieldatei " + target + " ist die Quelldatei\r\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(path("in.txt")), example_source) << target;
  }
}

TEST_F(Cli, FullDeviceIsAWriteError) {
  // A small target fails at the final flush, a large one at its first write.
  write_file(path("small.txt"), example_source);
  // Large enough to be counted on several threads.
  write_repeated(path("large.txt"), "", "a\t\tb\t\tc\nd\t\te\t\tf\n", 600000);
  for (const std::string& source : {path("small.txt"), path("large.txt")}) {
    const process_result result = haufzahl({source, "/dev/full"});
    EXPECT_EQ(result.out, banner + "Fehler beim Schreiben der Datei /dev/full\r\n");
    EXPECT_EQ(result.status, 255);
  }
}

TEST_F(Cli, UnwritableConsoleFailsTheStatus) {
  write_file(path("in.txt"), example_source);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  process_options to_full;
  to_full.stdout_fd = full;
  EXPECT_EQ(haufzahl({}, to_full).status, 255);
  EXPECT_EQ(haufzahl({path("in.txt"), path("out.txt")}, to_full).status, 255);
  ::close(full);
  EXPECT_EQ(read_file(path("out.txt")), example_target);
}

TEST_F(Cli, DevicesAsTargetAreNotEmptied) {
  write_file(path("in.txt"), example_source);
  const process_result result = haufzahl({path("in.txt"), "/dev/null"});
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(result.status, 0);
}

TEST_F(Cli, ReadsAPipeAsSource) {
  process_options piped;
  piped.stdin_bytes = example_source;
  const process_result result = haufzahl({"/dev/stdin", path("out.txt")}, piped);
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(read_file(path("out.txt")), example_target);
}

TEST_F(Cli, ReaderGoneIsAWriteErrorNotASignal) {
  // Enough distinct keys to fill the pipe and the output buffer several
  // times, on one thread and on several.
  for (const int lines : {200000, 800000}) {
    SCOPED_TRACE(lines);
    std::string source;
    for (int i = 0; i < lines; ++i) {
      source += "a\t\tb\t\t" + std::to_string(i) + "\n";
    }
    write_file(path("in.txt"), source);
    expect_reader_gone_is_a_write_error(path("in.txt"));
  }
}

void Cli::expect_reader_gone_is_a_write_error(const std::string& source) {
  int pipe_ends[2];
  // Close-on-exec, so that the child holds no read end of its own.
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  process_options to_pipe;
  to_pipe.fd3 = pipe_ends[1];
  std::thread closer([&] {
    // Take one byte, so the tool is known to be writing, then go away.
    char byte = 0;
    EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 1);
    ::close(pipe_ends[0]);
  });
  const process_result result = haufzahl({source, "/dev/fd/3"}, to_pipe);
  closer.join();
  ::close(pipe_ends[1]);
  EXPECT_EQ(result.out, banner + "Fehler beim Schreiben der Datei /dev/fd/3\r\n");
  EXPECT_EQ(result.status, 255);
}

TEST_F(Cli, ThreadCountChangesNothingButTheSpeed) {
  // Runs of 1 to 5 lines, some CR LF, over more than 8 MiB: a file and a
  // pipe this large are counted on several threads unless told otherwise.
  std::string source;
  for (int i = 0; source.size() < (std::size_t{9} << 20U); ++i) {
    source += std::to_string(i) + "\t\tFeld\t\tSchl\xfcssel " + std::to_string(i / (1 + i % 5)) +
              (i % 7 == 0 ? "\r\n" : "\n");
  }
  write_file(path("in.txt"), source);
  const std::string expected = model::haufzahl_output(source);
  const std::optional<std::string> values[] = {std::nullopt, "1",  "2",   "3",  "64", "",
                                               "0",          "-2", "abc", "4x", "65"};
  for (const auto& value : values) {
    SCOPED_TRACE(value.value_or("unset"));
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", value}};
    const process_result from_file = haufzahl({path("in.txt"), path("out.txt")}, options);
    EXPECT_EQ(from_file.out, banner + done);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_TRUE(read_file(path("out.txt")) == expected);
    options.stdin_bytes = source;
    const process_result from_pipe = haufzahl({"/dev/stdin", path("out.txt")}, options);
    EXPECT_EQ(from_pipe.out, banner + done);
    EXPECT_TRUE(read_file(path("out.txt")) == expected);
  }
}

// The value of a field of /proc/<pid>/status, or "" while there is none.
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "";
}

TEST_F(Cli, ConfinedOnceItsFilesAreOpen) {
  // A FIFO source, held open by the test, keeps the tool waiting for its
  // input after it has opened both files; then the rest follows, enough to
  // be counted on several threads.
  ASSERT_EQ(::mkfifo(path("in.fifo").c_str(), 0600), 0);
  std::string source;
  for (int i = 0; source.size() < (std::size_t{9} << 20U); ++i) {
    source += std::to_string(i) + "\t\tx\t\tk" + std::to_string(i / 3) + "\r\n";
  }
  const int shown = ::open(path("shown.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(shown, 0);
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    ::dup2(shown, STDOUT_FILENO);
    ::execl(HAUFZAHL_EXECUTABLE, HAUFZAHL_EXECUTABLE, path("in.fifo").c_str(),
            path("out.txt").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(shown);
  const int feed = ::open(path("in.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string head = source.substr(0, 100);
  ASSERT_EQ(::write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::string seccomp;
  for (int tries = 0; tries < 1000 && seccomp != "2"; ++tries) {
    seccomp = status_field(tool, "Seccomp");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#ifndef HAUFZAHL_SANITIZED
  EXPECT_EQ(seccomp, "2");
  EXPECT_EQ(status_field(tool, "NoNewPrivs"), "1");
#endif
  const char* rest = source.data() + head.size();
  std::size_t left = source.size() - head.size();
  while (left > 0) {
    const ssize_t put = ::write(feed, rest, left);
    ASSERT_GT(put, 0);
    rest += put;
    left -= static_cast<std::size_t>(put);
  }
  ::close(feed);
  int status = 0;
  ASSERT_EQ(::waitpid(tool, &status, 0), tool);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(path("shown.txt")), banner + done);
  EXPECT_TRUE(read_file(path("out.txt")) == model::haufzahl_output(source));
}

TEST_F(Cli, ExampleGivesItsExpectedTarget) {
  const std::string examples = HAUFZAHL_EXAMPLES_DIR;
  const process_result result = haufzahl({examples + "/quelle.txt", path("ziel.txt")});
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(read_file(path("ziel.txt")), read_file(examples + "/ziel.txt"));
}

TEST_F(Cli, FailedReadIsReported) {
  // Opens, but reading at offset 0 of the own address space fails.
  const process_result result = haufzahl({"/proc/self/mem", path("out.txt")});
  EXPECT_EQ(result.out, banner + "Fehler beim Lesen der Datei /proc/self/mem\r\n");
  EXPECT_EQ(result.status, 255);
}

// The peak memory checks only hold without the sanitizers' own overhead.
#ifndef HAUFZAHL_SANITIZED
constexpr bool measure_memory = true;
#else
constexpr bool measure_memory = false;
#endif

TEST_F(Cli, LongLineInMemoryOfAboutTheLine) {
  const std::string block(1U << 20U, 'x');
  const std::size_t blocks = 100;
  write_repeated(path("in.txt"), "a\t\tb\t\t", block, blocks);
  std::ofstream(path("in.txt"), std::ios::app) << "\n";
  // The open run takes the line's bytes over, on one thread and on several,
  // so the line is held once.
  for (const char* threads : {"1", "4"}) {
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", threads}};
    const process_result result = haufzahl({path("in.txt"), path("out.txt")}, options);
    EXPECT_EQ(result.out, banner + done);
    EXPECT_TRUE(holds_repeated(path("out.txt"), "a\t\tb\t\t(0001) ", block, blocks, "\r\n"));
    if (measure_memory) {
      EXPECT_LT(result.peak_rss_kib, 3 * 100 * 1024 / 2) << threads;
    }
  }
}

TEST_F(Cli, LongRunInSmallMemory) {
  write_repeated(path("in.txt"), "", "\n", 10000000);
  const process_result result = haufzahl({path("in.txt"), path("out.txt")});
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(read_file(path("out.txt")), "\t\t\t\t(10000000) \r\n");
  if (measure_memory) {
    EXPECT_LT(result.peak_rss_kib, 16 * 1024);
  }
}

#ifndef HAUFZAHL_SANITIZED  // the sanitizers reserve more address space than the limit
TEST_F(Cli, RunningOutOfMemoryIsReported) {
  // An endless line of NUL bytes grows until the address space runs out,
  // on one thread and on several.
  for (const char* threads : {"1", "4"}) {
    process_options limited;
    limited.address_space_limit = rlim_t{256} << 20U;
    limited.environment = {{"HAUFZAHL_THREADS", threads}};
    const process_result result = haufzahl({"/dev/zero", path("out.txt")}, limited);
    EXPECT_EQ(result.out, banner + "Fehler: nicht genug Speicher\r\n") << threads;
    EXPECT_EQ(result.status, 255) << threads;
  }
}
#endif

}  // namespace
}  // namespace haufzahl
