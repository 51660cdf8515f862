// SPDX-License-Identifier: MIT
// The built executable, end to end: its messages, exit statuses and files.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "cli_fixture.h"
#include "cli_probes.h"
#include "process.h"
#include "reference_model.h"

namespace haufzahl::testing {
namespace {

namespace fs = std::filesystem;
using rlimits = std::vector<std::pair<int, rlim_t>>;
constexpr long mib_in_kib = 1024;

// The thread counts every table runs a row on: the calling thread alone,
// and several, where the source is large enough to share out.
const char* const thread_counts[] = {"1", "4"};

const char* const no_stdin_path =
    "POSIX only: Windows names standard input by no path (/dev/stdin)";

// The command line

TEST_F(Cli, WrongArgumentCountPrintsUsageAndOpensNothing) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {path("a")}, {path("a"), path("b"), path("c")}}) {
    const process_result result = haufzahl(args);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Cli, ArgumentsStartingWithDashArePaths) {
  write_file(path("-i"), example_source);
  process_options in_dir;
  in_dir.cwd = dir_.string();
  const process_result result = haufzahl({"-i", "--o"}, in_dir);
  EXPECT_EQ(result.out, finished());
  EXPECT_TRUE(holds(path("--o"), example_target));
}

// Counting: each row's source, from a file and from a pipe, each on one
// thread and on several, into a target that held something before.

// One run of a row: the threads asked for, and the limits it starts with,
// where limits on memory take hold.
struct counted_run {
  const char* threads;
  rlimits limits = {};
};

struct count_row {
  const char* name;
  std::function<void(const std::string& file)> write_source;
  std::function<::testing::AssertionResult(const std::string& target)> holds_target;
  long peak_kib = 0;  // the most memory the tool may take, where peaks are measured
  bool peak_below_an_emulators_own = false;  // qemu-user's own memory may take more
  std::vector<counted_run> runs = {{thread_counts[0]}, {thread_counts[1]}};
};

void PrintTo(const count_row& row, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << row.name;
}

const count_row count_rows[] = {
    {"example", [](const std::string& file) { write_file(file, example_source); },
     [](const std::string& target) { return holds(target, example_target); }},
    {"empty_source", [](const std::string& file) { write_file(file, ""); },
     [](const std::string& target) { return holds(target, ""); }},
    {"the_examples_folder",
     [](const std::string& file) {
       write_file(file, read_file(HAUFZAHL_EXAMPLES_DIR "/quelle.txt"));
     },
     [](const std::string& target) {
       return holds(target, read_file(HAUFZAHL_EXAMPLES_DIR "/ziel.txt"));
     }},
    {"runs_of_three_in_CR_LF_over_9_MiB",
     [](const std::string& file) { write_file(file, threaded().source); },
     [](const std::string& target) { return holds(target, threaded().target); }},
    // Counts past four digits, a run over many blocks that a last line
    // without a line end continues, and an end mark with a line behind it.
    {"counts_of_9999_10000_and_800001_ended_by_0x1A",
     [](const std::string& file) {
       std::ofstream out(file, std::ios::binary);
       put_repeated(out, "1\t\tx\t\tneun\n", 9999);
       put_repeated(out, "2\t\tx\t\tzehn\r\n", 10000);
       put_repeated(out, "3\t\tx\t\tlang\r\n", 800000);
       out << "3\t\tx\t\tlang\x1a\r\n4\t\tx\t\tnie\r\n";
     },
     [](const std::string& target) {
       return holds(
           target,
           "1\t\tx\t\t(9999) neun\r\n2\t\tx\t\t(10000) zehn\r\n3\t\tx\t\t(800001) lang\r\n");
     }},
    // One run whose count takes all its digits, in a few MiB whatever the
    // threads.
    {"a_run_of_ten_million_lines",
     [](const std::string& file) { write_repeated(file, "", "\n", 10000000); },
     [](const std::string& target) { return holds(target, "\t\t\t\t(10000000) \r\n"); },
     16 * mib_in_kib, true},
    // The open run takes the line's bytes over, so the line is held once; a
    // line of 100 MiB in 250 MB of address space fits on one thread, and so
    // on sixteen: their stacks and heaps leave it the room.
    {"a_line_of_100_MiB",
     [](const std::string& file) { write_long_line(file, 100, true); },
     [](const std::string& target) { return holds_long_line(target, 100); },
     mib_in_kib * 100 * 3 / 2,
     false,
     {{thread_counts[0]}, {thread_counts[1]}, {"16", {{RLIMIT_AS, 250000000}}}}},
};

class Counts : public Cli,
               public ::testing::WithParamInterface<std::tuple<count_row, source_kind>> {};

TEST_P(Counts, IntoTheTargetOnOneThreadAndOnSeveral) {
  const auto& [row, from] = GetParam();
  if (windows_tool && from == source_kind::pipe) {
    GTEST_SKIP() << no_stdin_path;
  }
  row.write_source(path("in.txt"));
  for (const counted_run& run : row.runs) {
    SCOPED_TRACE(std::string("on ") + run.threads + " threads" +
                 (run.limits.empty() ? "" : " within limits"));
    if (!run.limits.empty() && (!measure_memory || !memory_limits_take_hold())) {
      std::cout << "a run within limits on memory left out: " << memory_limits_ignored << "\n";
      continue;
    }
    write_file(path("out.txt"), "old contents");
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", run.threads}};
    options.limits = run.limits;
    const process_result result = haufzahl_from(from, path("in.txt"), path("out.txt"), options);
    EXPECT_EQ(result.out, finished());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(row.holds_target(path("out.txt")));
    if (row.peak_kib > 0 && measure_memory &&
        (!row.peak_below_an_emulators_own || memory_limits_take_hold())) {
      EXPECT_LT(result.peak_rss_kib, row.peak_kib);
    }
  }
  if (row.peak_below_an_emulators_own && measure_memory && !memory_limits_take_hold()) {
    GTEST_SKIP() << "peak memory left out: " << memory_limits_ignored;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, Counts,
                         ::testing::Combine(::testing::ValuesIn(count_rows),
                                            ::testing::Values(source_kind::file,
                                                              source_kind::pipe)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  source_kind_name(std::get<1>(info.param));
                         });

TEST_F(Cli, ThreadCountChangesNothingButTheSpeed) {
  // Runs of 1 to 5 lines, some CR LF and keys with a byte above 0x7F, over
  // 9 MiB.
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
    for (const source_kind from : {source_kind::file, source_kind::pipe}) {
      SCOPED_TRACE(value.value_or("unset") + (from == source_kind::file ? " file" : " pipe"));
      if (windows_tool && from == source_kind::pipe) {
        continue;  // Cli/Counts.*_from_a_pipe says why
      }
      process_options options;
      options.environment = {{"HAUFZAHL_THREADS", value}};
      const process_result result = haufzahl_from(from, path("in.txt"), path("out.txt"), options);
      EXPECT_EQ(result.out, finished());
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(holds(path("out.txt"), expected));
    }
  }
}

// Limits that leave room for fewer threads than asked for give the same
// target on fewer.
TEST_F(Cli, LimitsOnThreadsAndMemoryCostOnlySpeed) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: Windows has no resource limits (setrlimit)";
  }
  write_alternating(path("in.txt"));
  // The limit on processes binds only a user that is not root.
  fs::permissions(dir_, fs::perms::all);
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    rlimits limits;
    bool limits_memory;
    bool as_nobody;
    const char* threads;
  } cases[] = {
      {"two processes for the user", {{RLIMIT_NPROC, 2}}, false, root, "8"},
      {"20 MB of data", {{RLIMIT_DATA, 20000000}}, true, false, "8"},
      // Room for a few threads (12 MiB) or for one (4 MiB), not for all asked for.
      {"12 MiB of data, default threads", {{RLIMIT_DATA, 12U << 20U}}, true, false, ""},
      {"4 MiB of data, 4 threads", {{RLIMIT_DATA, 4U << 20U}}, true, false, "4"},
      {"4 MiB of data, 64 threads", {{RLIMIT_DATA, 4U << 20U}}, true, false, "64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && sanitized) {
      continue;  // the leak checker needs a process of its own at the end
    }
    if (c.as_nobody && !runs_as(nobody, HAUFZAHL_EXECUTABLE)) {
      std::cout << "the tool cannot be started as user " << nobody
                << " from its build folder: the limit on processes is left out\n";
      continue;
    }
    if (c.limits_memory && (!measure_memory || !memory_limits_take_hold())) {
      continue;
    }
    fs::remove(path("out.txt"));
    process_options options;
    options.limits = c.limits;
    if (c.as_nobody) {
      options.user = nobody;
    }
    options.environment = {{"HAUFZAHL_THREADS", c.threads}};
    const process_result result = haufzahl({path("in.txt"), path("out.txt")}, options);
    EXPECT_EQ(result.out, finished());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(holds_alternating(path("out.txt")));
  }
  if (measure_memory && !memory_limits_take_hold()) {
    GTEST_SKIP() << "limits on memory left out: " << memory_limits_ignored;
  }
}

// A thread that cannot start costs speed and nothing else, be it the first
// the engine starts or a later one: the same target, and nothing on
// standard error.
TEST_F(Cli, ThreadsThatCannotStartCostOnlySpeed) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: it preloads a library into the tool (LD_PRELOAD), which only "
                    "Linux's loader reads";
  }
  if (sanitized || !std::string(HAUFZAHL_COPY_STARTER).empty()) {
    GTEST_SKIP() << "a preloaded library goes to the sanitizer's runtime or the emulator, "
                    "not to the tool alone";
  }
  write_alternating(path("in.txt"));
  // LD_PRELOAD splits its list at spaces and colons, which the build
  // folder's path may hold; the test's own folder holds neither.
  const std::string shim = path("failing_thread_start.so");
  std::filesystem::copy_file(HAUFZAHL_FAILING_THREAD_START, shim);
  for (const char* failing : {"1", "2", "4"}) {
    SCOPED_TRACE(failing);
    process_options options;
    options.environment = {
        {"HAUFZAHL_THREADS", "8"}, {"HAUFZAHL_TEST_FAILING_THREAD", failing}, {"LD_PRELOAD", shim}};
    const process_result result = haufzahl({path("in.txt"), path("out.txt")}, options);
    EXPECT_EQ(result.out, finished());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(holds_alternating(path("out.txt")));
  }
}

// Opening the files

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

TEST_F(Cli, DevicesAsTargetAreNotEmptied) {
  write_file(path("in.txt"), example_source);
  const process_result result = haufzahl({path("in.txt"), null_device});
  EXPECT_EQ(result.out, finished());
  EXPECT_EQ(result.status, 0);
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
    EXPECT_EQ(result.out, is_the_source(target));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(path("in.txt")), example_source) << target;
  }
}

TEST_F(Cli, RefusesOneFifoAsSourceAndTarget) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: Windows has no FIFOs among its files";
  }
  // Opening a FIFO waits for its other end, so this would wait for itself.
  ASSERT_EQ(::mkfifo(path("f").c_str(), 0600), 0);
  fs::create_symlink(path("f"), path("link"));
  process_options in_dir;
  in_dir.cwd = dir_.string();
  for (const std::string& target : {std::string("f"), std::string("./f"), std::string("link")}) {
    const process_result result = haufzahl({"f", target}, in_dir);
    EXPECT_EQ(result.out, is_the_source(target));
    EXPECT_EQ(result.status, 255);
  }
  const process_result null = haufzahl({"/dev/null", "/dev/null"});
  EXPECT_EQ(null.out, finished());
  EXPECT_EQ(null.status, 0);
}

// Runs `argv` in a mount namespace of its own with `lower` seen through an
// overlay at `merged`; status 125 where mounting is not allowed.
process_result run_over_overlay(const std::vector<std::string>& argv, const std::string& lower,
                                const std::string& upper, const std::string& work,
                                const std::string& merged) {
  process_options options;
  const std::string layers = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  options.prepare = [&] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) == 0;
  };
  std::vector<std::string> args = argv;
  args.insert(args.begin(), HAUFZAHL_EXECUTABLE);
  return run_process(args, options);
}

TEST_F(Cli, RefusesItsSourceSeenThroughAnotherMount) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: it mounts an overlay, which only Linux has";
  }
  // Through an overlay the same file shows another device number.
  for (const char* name : {"lower", "upper", "work", "merged"}) {
    fs::create_directory(path(name));
  }
  write_file(path("lower/q.txt"), example_source);
  const struct {
    std::string source;
    std::string target;
  } cases[] = {{path("merged/q.txt"), path("lower/q.txt")},
               {path("lower/q.txt"), path("merged/q.txt")}};
  for (const auto& c : cases) {
    const process_result result = run_over_overlay({c.source, c.target}, path("lower"),
                                                   path("upper"), path("work"), path("merged"));
    if (result.status == 125) {
      GTEST_SKIP() << "mounting an overlay is not allowed here";
    }
    EXPECT_EQ(result.out, is_the_source(c.target));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(path("lower/q.txt")), example_source) << c.source;
  }
}

TEST_F(Cli, OpensEveryNameAsItselfAndShowsItAsTyped) {
  // On Windows, each name is beside a look-alike that its characters would
  // be turned into in code page 1252; the message shows a name that
  // ISO 8859-1 holds in it, and any other in UTF-8.
  const std::string long_folder = "ordner-mit-einem-recht-langen-namen-";
  const std::string deep = long_folder + "1/" + long_folder + "2/" + long_folder + "3/" +
                           long_folder + "4/" + long_folder + "5/" + long_folder + "6/" +
                           long_folder + "7/";
  const struct {
    std::string name;
    std::string look_alike;
    std::string shown_on_windows;
  } cases[] = {
      {"\u03b1\u03b2.txt", "a\u00df.txt", "\u03b1\u03b2.txt"},  // alpha beta, a sharp s
      {"\u03a9mega.txt", "Omega.txt", "\u03a9mega.txt"},        // capital omega
      {"\u6570\u636e.txt", "", "\u6570\u636e.txt"},             // two CJK ideographs
      {"x\U0001f600.txt", "", "x\U0001f600.txt"},               // an emoji, two UTF-16 units
      {"\u00c4rger.txt", "", "\xC4rger.txt"},                   // A with diaeresis
      {deep + "\u03b1\u03b2.txt", deep + "a\u00df.txt", deep + "\u03b1\u03b2.txt"},
  };
  fs::create_directories(path(deep));
  const std::string kept = "WICHTIG\r\n";
  // wine takes the arguments' bytes in the locale's encoding.
  process_options utf8;
  utf8.environment = {{"LC_ALL", "C.UTF-8"}};
  write_file(path("in.txt"), example_source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string named = path(c.name);
    const std::string look_alike = c.look_alike.empty() ? "" : path(c.look_alike);
    if (!look_alike.empty()) {
      write_file(look_alike, kept);
    }
    const process_result to_name = haufzahl({path("in.txt"), named}, utf8);
    EXPECT_EQ(to_name.out, finished());
    EXPECT_TRUE(holds(named, example_target));
    write_file(named, example_source);
    const process_result from_name = haufzahl({named, path("out.txt")}, utf8);
    EXPECT_EQ(from_name.out, finished());
    EXPECT_TRUE(holds(path("out.txt"), example_target));
    if (!look_alike.empty()) {
      EXPECT_EQ(read_file(look_alike), kept);
    }
    fs::remove(named);
    const process_result missing = haufzahl({named, path("out.txt")}, utf8);
    EXPECT_EQ(missing.out, open_failed(windows_tool ? path(c.shown_on_windows) : named));
    EXPECT_EQ(missing.status, 255);
  }
}

// Failures while counting: each row on one thread and on several, with its
// message and status 255.

enum class target_kind {
  file,
  full_device,            // /dev/full
  pipe_whose_reader_goes  // /dev/fd/3, whose reader takes one byte and goes
};

struct failure_row {
  const char* name;
  // Writes the source to the file it is given and names it, or names a device.
  std::function<std::string(const std::string& file)> source;
  source_kind from = source_kind::file;
  target_kind target = target_kind::file;
  std::function<std::string(const std::string& source, const std::string& target)> message;
  const char* posix_only = nullptr;  // why the Windows tool cannot be run so, if it cannot
  rlimits limits = {};
  bool limits_memory = false;             // the limits are on memory
  std::uint64_t memory_cgroup_bytes = 0;  // the run in a memory cgroup of that size
};

void PrintTo(const failure_row& row, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << row.name;
}

std::string written_to(const std::string& file, const std::string& bytes) {
  write_file(file, bytes);
  return file;
}

// Distinct keys, to fill the pipe and the output buffer several times.
std::string distinct_keys(const std::string& file, int lines) {
  std::string source;
  for (int i = 0; i < lines; ++i) {
    source += "a\t\tb\t\t" + std::to_string(i) + "\n";
  }
  return written_to(file, source);
}

// A line longer than the cgroup allows, without a line end: the kernel
// would end the tool with SIGKILL once the line's buffer took the 64 MiB,
// leaving an empty target and no message.
std::string line_of_80_mib(const std::string& file) {
  write_long_line(file, 80, false);
  return file;
}

const char* const no_full_device = "Windows has no full device (/dev/full)";
const char* const no_fd_path =
    "Windows names an inherited pipe by no path (/dev/fd/3), and has no SIGPIPE";

std::string written(const std::string& /*source*/, const std::string& target) {
  return write_failed(target);
}

std::string memory(const std::string& /*source*/, const std::string& /*target*/) {
  return out_of_memory();
}

const failure_row failure_rows[] = {
    // A small target fails at the final flush, a large one at its first write.
    {.name = "small_target_on_a_full_device",
     .source = [](const std::string& file) { return written_to(file, example_source); },
     .target = target_kind::full_device,
     .message = written,
     .posix_only = no_full_device},
    {.name = "large_target_on_a_full_device",
     .source =
         [](const std::string& file) {
           write_repeated(file, "", "a\t\tb\t\tc\nd\t\te\t\tf\n", 600000);
           return file;
         },
     .target = target_kind::full_device,
     .message = written,
     .posix_only = no_full_device},
    // A closed pipe is a write error, not a silent death by SIGPIPE; a
    // small source is counted on one thread, a large one on several.
    {.name = "small_target_in_a_pipe_whose_reader_goes",
     .source = [](const std::string& file) { return distinct_keys(file, 200000); },
     .target = target_kind::pipe_whose_reader_goes,
     .message = written,
     .posix_only = no_fd_path},
    {.name = "large_target_in_a_pipe_whose_reader_goes",
     .source = [](const std::string& file) { return distinct_keys(file, 800000); },
     .target = target_kind::pipe_whose_reader_goes,
     .message = written,
     .posix_only = no_fd_path},
    {.name = "target_beyond_the_file_size_limit",
     .source =
         [](const std::string& file) {
           write_alternating(file);
           return file;
         },
     .message = written,
     .posix_only = "Windows has no resource limits (setrlimit)",
     .limits = {{RLIMIT_FSIZE, 1000000}}},
    // Opens, but reading at offset 0 of the own address space fails.
    {.name = "source_that_cannot_be_read",
     .source = [](const std::string& /*file*/) { return "/proc/self/mem"; },
     .message = [](const std::string& source,
                   const std::string& /*target*/) { return read_failed(source); },
     .posix_only = "it reads /proc/self/mem, which only Linux has"},
    // An endless line of NUL bytes grows until the address space runs out.
    {.name = "endless_line_in_a_limited_address_space",
     .source = [](const std::string& /*file*/) { return "/dev/zero"; },
     .message = memory,
     .posix_only = "Windows has no limit on address space (setrlimit)",
     .limits = {{RLIMIT_AS, rlim_t{256} << 20U}},
     .limits_memory = true},
    {.name = "line_beyond_a_memory_cgroup_from_a_file",
     .source = line_of_80_mib,
     .message = memory,
     .memory_cgroup_bytes = std::uint64_t{64} << 20U},
    {.name = "line_beyond_a_memory_cgroup_from_a_pipe",
     .source = line_of_80_mib,
     .from = source_kind::pipe,
     .message = memory,
     .memory_cgroup_bytes = std::uint64_t{64} << 20U},
    {.name = "line_beyond_a_memory_cgroup_from_dev_zero",
     .source = [](const std::string& /*file*/) { return "/dev/zero"; },
     .message = memory,
     .memory_cgroup_bytes = std::uint64_t{64} << 20U},
};

class Fails : public Cli, public ::testing::WithParamInterface<failure_row> {
 protected:
  // Runs the tool into a pipe on descriptor 3 whose reader takes one byte,
  // so the tool is known to be writing, and then goes.
  static process_result into_a_pipe_whose_reader_goes(source_kind from, const std::string& source,
                                                      process_options options) {
    int pipe_ends[2];
    // Close-on-exec, so that the child holds no read end of its own.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    options.fd3 = pipe_ends[1];
    // Once the tool holds the write end, the test's own goes: a tool that
    // ends without writing ends the reader's wait too.
    options.started = [&](pid_t /*tool*/) { ::close(pipe_ends[1]); };
    std::thread reader([&] {
      char byte = 0;
      EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 1);
      ::close(pipe_ends[0]);
    });
    process_result result = haufzahl_from(from, source, "/dev/fd/3", options);
    reader.join();
    return result;
  }
};

TEST_P(Fails, WithItsMessageOnOneThreadAndOnSeveral) {
  const failure_row& row = GetParam();
  if (windows_tool && row.posix_only != nullptr) {
    GTEST_SKIP() << "POSIX only: " << row.posix_only;
  }
  if (row.limits_memory && sanitized) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  }
  if (row.limits_memory && !memory_limits_take_hold()) {
    GTEST_SKIP() << memory_limits_ignored;
  }
  if (row.memory_cgroup_bytes > 0 && !measure_memory) {
    GTEST_SKIP() << "the sanitizers' or wine's own memory counts in the cgroup";
  }
  const memory_cgroup limited(row.memory_cgroup_bytes);
  if (row.memory_cgroup_bytes > 0 && !limited.made()) {
    GTEST_SKIP() << "no memory cgroup can be made below the process's own (cgroup v2 with the "
                    "memory controller given to its children, or the v1 memory controller)";
  }
  const std::string source = row.source(path("in.txt"));
  const std::string target = row.target == target_kind::file          ? path("out.txt")
                             : row.target == target_kind::full_device ? "/dev/full"
                                                                      : "/dev/fd/3";
  for (const char* threads : thread_counts) {
    SCOPED_TRACE(std::string("on ") + threads + " threads");
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", threads}};
    options.limits = row.limits;
    if (row.memory_cgroup_bytes > 0) {
      options.prepare = [&] { return limited.join(); };
    }
    const process_result result = row.target == target_kind::pipe_whose_reader_goes
                                      ? into_a_pipe_whose_reader_goes(row.from, source, options)
                                      : haufzahl_from(row.from, source, target, options);
    EXPECT_EQ(result.out, row.message(source, target));
    EXPECT_EQ(result.status, 255);
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, Fails, ::testing::ValuesIn(failure_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The console

TEST_F(Cli, UnwritableConsoleFailsTheStatus) {
  write_file(path("in.txt"), example_source);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  process_options to_full;
  to_full.stdout_fd = full;
  EXPECT_EQ(haufzahl({}, to_full).status, 255);
  EXPECT_EQ(haufzahl({path("in.txt"), path("out.txt")}, to_full).status, 255);
  ::close(full);
  EXPECT_TRUE(holds(path("out.txt"), example_target));
}

TEST_F(Cli, ClosedStandardDescriptorsNeverTakeTheFiles) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: under wine, wine's loader meets the closed descriptors before "
                    "the tool, and the cases read /proc/self/mem and /dev/stdout";
  }
  write_file(path("in.txt"), example_source);
  const struct {
    const char* name;
    std::string source;
    std::vector<int> closed;
    std::string shown;
    std::string target;
    int status;
    bool target_is_stdout;  // the file standard output writes to, not the captured pipe
  } cases[] = {
      {"stdin and stdout closed, read fails", "/proc/self/mem", {0, 1}, "", "", 255, false},
      {"stdin and stderr closed", path("in.txt"), {0, 2}, finished(), example_target, 0, false},
      {"stdout closed", path("in.txt"), {1}, "", example_target, 255, false},
      {"all three closed", path("in.txt"), {0, 1, 2}, "", example_target, 255, false},
      {"target is standard output's file", path("in.txt"), {}, "", example_target, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out.txt"));
    process_options options;
    options.closed = c.closed;
    std::string target = path("out.txt");
    int file = -1;
    if (c.target_is_stdout) {
      file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(file, 0);
      options.stdout_fd = file;
      target = "/dev/stdout";
    }
    const process_result result = haufzahl({c.source, target}, options);
    if (file >= 0) {
      ::close(file);
    }
    EXPECT_EQ(result.out, c.shown);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(read_file(path("out.txt")), c.target);
  }
}

TEST_F(Cli, TargetThatIsTheConsolePipeHoldsOnlyTheRecords) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: Windows names standard output by no path (/dev/stdout)";
  }
  write_file(path("in.txt"), example_source);
  const process_result result = haufzahl({path("in.txt"), "/dev/stdout"});
  EXPECT_EQ(result.out, example_target);
  EXPECT_EQ(result.status, 0);
}

TEST_F(Cli, TargetThatIsTheFileStandardOutputWritesToHoldsOnlyTheRecords) {
  // Under wine the tool cannot ask such a standard output for its volume.
  write_file(path("in.txt"), example_source);
  const int file = ::open(path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  process_options options;
  options.stdout_fd = file;
  const process_result result = haufzahl({path("in.txt"), path("out.txt")}, options);
  ::close(file);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(holds(path("out.txt"), example_target));
}

#ifdef HAUFZAHL_WINDOWS_TOOL
// The path by which a Windows program under wine reaches the Linux path
// `path`: a new wine prefix maps drive Z: to the root folder.
std::string windows_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

TEST_F(Cli, BatchFilesSeeTheFailureStatus) {
  // Windows passes the status on as the tool returns it, where -1 would
  // show as -1 and pass "if errorlevel 1".
  write_file(path("quelle.txt"), example_source);
  process_options in_dir;
  in_dir.cwd = dir_.string();
  const process_result result =
      haufzahl({"cmd", "/c", windows_path(HAUFZAHL_WINE_FIXTURES "/errorlevel.bat"),
                windows_path(HAUFZAHL_WINDOWS_EXE)},
               in_dir, {HAUFZAHL_WINE});
  EXPECT_EQ(result.out,
            "fehlt.txt ziel.txt: 255 failed\r\n"
            "quelle.txt quelle.txt: 255 failed\r\n"
            "quelle.txt ziel.txt: 0 passed\r\n");
  EXPECT_TRUE(holds(path("ziel.txt"), example_target));
}
#endif

// Threads, the parallel module and the sandbox, as /proc shows them while
// the tool waits for the rest of a FIFO

TEST_F(Cli, ConfinedOnceItsFilesAreOpen) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: the Windows build confines nothing: it has no seccomp";
  }
  if (!seccomp_answers()) {
    GTEST_SKIP() << "seccomp() answers ENOSYS here (as under qemu-user): nothing can be confined";
  }
  // Waiting for its input, the tool has opened both files.
  run_on_fifo(100, {}, [](pid_t tool) {
    const std::string seccomp = field_once_settled(tool, "Seccomp", "2");
    if (!sanitized) {
      EXPECT_EQ(seccomp, "2");
      EXPECT_EQ(status_field(tool, "NoNewPrivs"), "1");
    }
  });
}

TEST_F(Cli, RunsTheThreadsItIsAskedForAndAQuotaAllows) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: it counts the tool's threads in /proc and sets a quota in a "
                    "cgroup, which only Linux has";
  }
  if (const int bare = threads_of_a_bare_process(); bare != 1) {
    GTEST_SKIP() << "a process that started no thread shows " << bare
                 << " here (as under qemu-user, whose own thread counts): the tool's threads "
                    "cannot be counted";
  }
  // A pipe that holds more than its first 4 MiB is counted on all the
  // threads, which are all started at once and wait while the input does.
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cpus = std::min(CPU_COUNT(&allowed), 16);
  const cpu_cgroup two_cpus(2);
  const struct {
    std::optional<std::string> asked;
    bool in_quota;
    int threads;
  } cases[] = {{std::nullopt, false, cpus},
               {"1", false, 1},
               {"3", false, 3},
               {std::nullopt, true, std::min(cpus, 2)},
               {"4", true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.value_or("default") + (c.in_quota ? " in a quota of two CPUs" : ""));
    if (c.in_quota && !two_cpus.made()) {
      std::cout << "no cgroup v1 cpu controller to set a quota in: quota cases left out\n";
      continue;
    }
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", c.asked}};
    if (c.in_quota) {
      options.prepare = [&] { return two_cpus.join(); };
    }
    const std::string wanted = std::to_string(c.threads);
    run_on_fifo(std::size_t{6} << 20U, options, [&](pid_t tool) {
      EXPECT_EQ(field_once_settled(tool, "Threads", wanted), wanted);
    });
  }
}

TEST_F(Cli, LoadsTheThreadLibraryOnlyToCountOnSeveralThreads) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: the Windows tool has its thread library linked in, and Windows "
                    "has no /proc";
  }
  // Past the first 6 MiB of a pipe the tool counts: all it loads is loaded.
  for (const auto& [asked, several] : {std::pair{"1", false}, std::pair{"3", true}}) {
    SCOPED_TRACE(asked);
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", asked}};
    run_on_fifo(std::size_t{6} << 20U, options, [&, several = several](pid_t tool) {
      EXPECT_EQ(maps_file(tool, "libtbb"), several);
      EXPECT_EQ(maps_file(tool, "haufzahl-parallel.so"), several);
    });
  }
  // A file below 8 MiB, on the default threads, and one above it on one:
  // the loader, asked to, names every library it loads on standard error.
  write_file(path("small.txt"), example_source);
  write_file(path("large.txt"), threaded().source);
  const struct {
    std::string source;
    std::optional<std::string> asked;
    bool several;
  } files[] = {
      {"small.txt", std::nullopt, false}, {"large.txt", "1", false}, {"large.txt", "2", true}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.source + " on " + file.asked.value_or("the default threads"));
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", file.asked}, {"LD_DEBUG", "files"}};
    const process_result result =
        run_process({HAUFZAHL_EXECUTABLE, path(file.source), path("out.txt")}, options);
    EXPECT_EQ(result.out, finished());
    EXPECT_EQ(result.err.find("file=libtbb") != std::string::npos, file.several) << result.err;
  }
}

#ifndef HAUFZAHL_WINDOWS_TOOL
const char* const installed_module = HAUFZAHL_INSTALLED_MODULE;
const char* const kept_module_without_engine = HAUFZAHL_KEPT_MODULE_WITHOUT_ENGINE;
#else  // the Windows tool loads no module, and its test is left out
const char* const installed_module = "";
const char* const kept_module_without_engine = "";
#endif

TEST_F(Cli, CountsOnOneThreadWithoutAModuleItMayLoad) {
  if (windows_tool) {
    GTEST_SKIP() << "POSIX only: the Windows tool has its parallel engine linked in: it loads no "
                    "module";
  }
  // A copy of the tool in a folder of its own looks for its module beside
  // itself, then where the package installs it; without one it may load it
  // counts on one thread, with the same target, messages and status.
  fs::create_directory(path("bin"));
  const std::string tool = path("bin/haufzahl");
  const std::string module = path("bin/haufzahl-parallel.so");
  const fs::path installed = (dir_ / "bin" / installed_module).lexically_normal();
  fs::copy_file(HAUFZAHL_TOOL_FILE, tool);
  if (std::string(HAUFZAHL_COPY_STARTER).empty()) {
    command_ = {tool};
  } else {
    command_ = {HAUFZAHL_COPY_STARTER, tool};
  }
  const auto copy_module = [&](const char* from) { fs::copy_file(from, module); };
  const auto cut_module = [&](std::uintmax_t size) {
    write_file(module, read_file(HAUFZAHL_PARALLEL_MODULE).substr(0, size));
  };
  // Cut inside its segments, but with its section headers, which come
  // last, put at the new end: only the segments show what is missing.
  const auto cut_module_keeping_section_headers = [&](std::size_t size) {
    std::string bytes = read_file(HAUFZAHL_PARALLEL_MODULE);
    Elf64_Ehdr header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    const std::string section_headers =
        bytes.substr(header.e_shoff, std::size_t{header.e_shnum} * sizeof(Elf64_Shdr));
    header.e_shoff = size;
    std::memcpy(bytes.data(), &header, sizeof header);
    write_file(module, bytes.substr(0, size) + section_headers);
  };
  const auto install_module = [&] {
    fs::create_directories(installed.parent_path());
    fs::copy_file(HAUFZAHL_PARALLEL_MODULE, installed);
  };
  const auto add_write = [&](const std::string& file, fs::perms who) {
    fs::permissions(file, who, fs::perm_options::add);
  };
  const std::string another_user = std::to_string(::getuid() + 1);
  write_file(path("acl-probe"), "");
  const bool acls = add_acl_entry(path("acl-probe"), "u:" + another_user + ":r");
  const auto add_acl = [&](const std::string& file, const std::string& entry) {
    ASSERT_TRUE(add_acl_entry(file, entry)) << file;
  };
  const std::uintmax_t module_size = fs::file_size(HAUFZAHL_PARALLEL_MODULE);
  const struct {
    std::string beside;
    std::function<void()> place;
    bool loaded;
    bool needs_acls = false;
  } cases[] = {
      {"nothing", [] {}, false},
      {"a text file", [&] { write_file(module, "no module\n"); }, false},
      {"a module without the engine", [&] { copy_module(HAUFZAHL_MODULE_WITHOUT_ENGINE); }, false},
      // Cut short, as a partial copy or a full disk leaves it: the loader
      // would fault on a page that lies past the end of the file.
      {"the module cut to 2000 bytes", [&] { cut_module(2000); }, false},
      {"the module cut to 20000 bytes", [&] { cut_module(20000); }, false},
      {"the module cut to 60000 bytes", [&] { cut_module(60000); }, false},
      {"the module one byte short", [&] { cut_module(module_size - 1); }, false},
      {"the module cut to 20000 bytes, its section headers kept",
       [&] { cut_module_keeping_section_headers(20000); }, false},
      {"the module, which others may write",
       [&] {
         copy_module(HAUFZAHL_PARALLEL_MODULE);
         add_write(module, fs::perms::others_write);
       },
       false},
      {"the module, which a group may write but not the tool",
       [&] {
         copy_module(HAUFZAHL_PARALLEL_MODULE);
         add_write(module, fs::perms::group_write);
       },
       false},
      {"the module, which a group may write as the tool",
       [&] {
         copy_module(HAUFZAHL_PARALLEL_MODULE);
         add_write(module, fs::perms::group_write);
         add_write(tool, fs::perms::group_write);
       },
       true},
      // With an ACL the group's bits are its mask: another user may write
      // the module but not the tool.
      {"the module, which a group may write as the tool, and another user through an ACL",
       [&] {
         copy_module(HAUFZAHL_PARALLEL_MODULE);
         add_write(module, fs::perms::group_write);
         add_write(tool, fs::perms::group_write);
         add_acl(module, "u:" + another_user + ":rw");
       },
       false, true},
      {"the module", [&] { copy_module(HAUFZAHL_PARALLEL_MODULE); }, true},
      // Neither waits for a writer nor follows a link, even to the module.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(module.c_str(), 0644), 0); }, false},
      {"a link to the module", [&] { fs::create_symlink(HAUFZAHL_PARALLEL_MODULE, module); },
       false},
      {"the module, in a folder that others may write",
       [&] {
         copy_module(HAUFZAHL_PARALLEL_MODULE);
         add_write(path("bin"), fs::perms::others_write);
       },
       false},
      {"the module, in a sticky folder that others may write",
       [&] {
         copy_module(HAUFZAHL_PARALLEL_MODULE);
         add_write(path("bin"), fs::perms::others_write | fs::perms::sticky_bit);
       },
       true},
      {"nothing, and the module installed", [&] { install_module(); }, true},
      {"nothing, and the module installed in a folder that another user may write through an "
       "ACL",
       [&] {
         install_module();
         add_write(tool, fs::perms::group_write);
         add_acl(installed.parent_path().string(), "u:" + another_user + ":rwx");
       },
       false, true},
      // The loader keeps such a file once it has opened it, and would give
      // it back for the installed module, opened by the same name after it.
      {"a module without the engine that the loader keeps, and the module installed",
       [&] {
         copy_module(kept_module_without_engine);
         install_module();
       },
       true},
  };
  write_file(path("in.txt"), threaded().source);
  for (const auto& c : cases) {
    SCOPED_TRACE("beside the tool: " + c.beside);
    if (c.needs_acls && !acls) {
      std::cout << "setfacl is missing, or the temporary folder's file system has no ACLs: "
                   "left out: "
                << c.beside << "\n";
      continue;
    }
    fs::remove(module);
    fs::remove_all(path("lib"));
    fs::permissions(tool, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(path("bin"), fs::perms::others_write | fs::perms::sticky_bit,
                    fs::perm_options::remove);
    c.place();
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", "4"}};
    const process_result result = haufzahl({path("in.txt"), path("out.txt")}, options, command_);
    EXPECT_EQ(result.out, finished());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(holds(path("out.txt"), threaded().target));
    run_on_fifo(std::size_t{6} << 20U, options,
                [&](pid_t running) { EXPECT_EQ(maps_file(running, "libtbb"), c.loaded); });
  }
}

}  // namespace
}  // namespace haufzahl::testing
