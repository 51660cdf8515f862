// SPDX-License-Identifier: MIT
// The built executable, end to end: its messages, exit statuses and files.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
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

// Checks of peak memory and memory limits only hold without the sanitizers'
// own overhead, and without wine's, whose memory counts in the peak of the
// Windows tool it runs.
#if !defined(HAUFZAHL_SANITIZED) && !defined(HAUFZAHL_WINDOWS_TOOL)
constexpr bool measure_memory = true;
#else
constexpr bool measure_memory = false;
#endif
#if defined(HAUFZAHL_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Whether a limit on memory set in a child takes hold there. qemu-user,
// which runs the ARM64 build's tests, takes such limits without applying
// them (they would bind its own allocations), and its own memory counts in
// the peak of the process it runs: where limits do not take hold, neither
// limits nor peaks of memory tell anything about the tool.
bool memory_limits_take_hold() {
  static const bool take_hold = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_DATA, &limit);
      const rlim_t lower = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 40U : limit.rlim_cur / 2;
      limit.rlim_cur = lower;
      const bool held = ::setrlimit(RLIMIT_DATA, &limit) == 0 &&
                        ::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur == lower;
      ::_exit(held ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return take_hold;
}

const char* const memory_limits_ignored =
    "a limit on memory does not take hold in a child here (as under qemu-user, which also counts "
    "its own memory in the peak)";

// Whether seccomp() answers at all: under qemu-user it fails with ENOSYS,
// and the tool runs unconfined.
bool seccomp_answers() {
  unsigned action = SECCOMP_RET_ALLOW;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0 || errno != ENOSYS;
}

// Whether user `user` may start the tool: a build folder below one that
// only its owner may enter (such as root's home) keeps it out.
bool runs_as(uid_t user) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool may =
        ::setgid(user) == 0 && ::setuid(user) == 0 && ::access(HAUFZAHL_EXECUTABLE, X_OK) == 0;
    ::_exit(may ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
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

#ifdef HAUFZAHL_WINDOWS_TOOL
// The Windows tool, under wine, skips what only POSIX has, and says why.
constexpr bool windows_tool = true;
const std::map<std::string, std::string, std::less<>> posix_only = {
    {"RefusesOneFifoAsSourceAndTarget", "Windows has no FIFOs among its files"},
    {"RefusesItsSourceSeenThroughAnotherMount", "it mounts an overlay, which only Linux has"},
    {"ClosedStandardDescriptorsNeverTakeTheFiles",
     "under wine, wine's loader meets the closed descriptors before the tool, and the cases read "
     "/proc/self/mem and /dev/stdout"},
    {"TargetThatIsTheConsolePipeHoldsOnlyTheRecords",
     "Windows names standard output by no path (/dev/stdout)"},
    {"FullDeviceIsAWriteError", "Windows has no full device (/dev/full)"},
    {"LimitsOnThreadsMemoryAndFileSizeEndInTheToolsOwnWay",
     "Windows has no resource limits (setrlimit)"},
    {"ReadsAPipeAsSource", "Windows names standard input by no path (/dev/stdin)"},
    {"ReaderGoneIsAWriteErrorNotASignal",
     "Windows names an inherited pipe by no path (/dev/fd/3), and has no SIGPIPE"},
    {"ConfinedOnceItsFilesAreOpen", "the Windows build confines nothing: it has no seccomp"},
    {"RunsTheThreadsItIsAskedForAndAQuotaAllows",
     "it counts the tool's threads in /proc and sets a quota in a cgroup, which only Linux has"},
    {"FailedReadIsReported", "it reads /proc/self/mem, which only Linux has"},
    {"RunningOutOfMemoryIsReported", "Windows has no limit on address space (setrlimit)"},
    {"LoadsTheThreadLibraryOnlyToCountOnSeveralThreads",
     "the Windows tool has its thread library linked in, and Windows has no /proc"},
    {"CountsOnOneThreadWithoutAModuleItMayLoad",
     "the Windows tool has its parallel engine linked in: it loads no module"},
    {"ThreadsThatCannotStartCostOnlySpeed",
     "it preloads a library into the tool (LD_PRELOAD), which only Linux's loader reads"},
};
const std::string null_device = "NUL";
#else
constexpr bool windows_tool = false;
const std::string null_device = "/dev/null";
#endif

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef HAUFZAHL_WINDOWS_TOOL
    const char* const test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto skipped = posix_only.find(test);
    if (skipped != posix_only.end()) {
      GTEST_SKIP() << "POSIX only: " << skipped->second;
    }
#endif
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

  // Runs the tool, or the program that `command` starts, and checks that
  // nothing went to standard error.
  static process_result haufzahl(std::vector<std::string> args, const process_options& options = {},
                                 std::vector<std::string> command = {HAUFZAHL_EXECUTABLE}) {
    command.insert(command.end(), args.begin(), args.end());
    process_result result = testing::run_process(command, options);
    EXPECT_EQ(result.err, "");
    return result;
  }

  static void expect_reader_gone_is_a_write_error(const std::string& source);
  void run_on_fifo(const std::string& source, std::size_t head_size, process_options options,
                   const std::function<void(pid_t)>& watch);

  fs::path dir_;
  std::vector<std::string> command_{HAUFZAHL_EXECUTABLE};  // what run_on_fifo() starts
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

TEST_F(Cli, RefusesOneFifoAsSourceAndTarget) {
  // Opening a FIFO waits for its other end, so this would wait for itself.
  ASSERT_EQ(::mkfifo(path("f").c_str(), 0600), 0);
  fs::create_symlink(path("f"), path("link"));
  process_options in_dir;
  in_dir.cwd = dir_.string();
  for (const std::string& target : {std::string("f"), std::string("./f"), std::string("link")}) {
    const process_result result = haufzahl({"f", target}, in_dir);
    EXPECT_EQ(result.out, banner + "Fehler: Zieldatei " + target + " ist die Quelldatei\r\n");
    EXPECT_EQ(result.status, 255);
  }
  const process_result null = haufzahl({"/dev/null", "/dev/null"});
  EXPECT_EQ(null.out, banner + done);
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
  return testing::run_process(args, options);
}

TEST_F(Cli, RefusesItsSourceSeenThroughAnotherMount) {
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
    EXPECT_EQ(result.out, banner + "Fehler: Zieldatei " + c.target + " ist die Quelldatei\r\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(path("lower/q.txt")), example_source) << c.source;
  }
}

TEST_F(Cli, ClosedStandardDescriptorsNeverTakeTheFiles) {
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
      {"stdin and stderr closed", path("in.txt"), {0, 2}, banner + done, example_target, 0, false},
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
  EXPECT_EQ(read_file(path("out.txt")), example_target);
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
    EXPECT_EQ(to_name.out, banner + done);
    EXPECT_EQ(read_file(named), example_target);
    write_file(named, example_source);
    const process_result from_name = haufzahl({named, path("out.txt")}, utf8);
    EXPECT_EQ(from_name.out, banner + done);
    EXPECT_EQ(read_file(path("out.txt")), example_target);
    if (!look_alike.empty()) {
      EXPECT_EQ(read_file(look_alike), kept);
    }
    fs::remove(named);
    const process_result missing = haufzahl({named, path("out.txt")}, utf8);
    EXPECT_EQ(missing.out, open_failed(windows_tool ? path(c.shown_on_windows) : named));
    EXPECT_EQ(missing.status, 255);
  }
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
  EXPECT_EQ(read_file(path("ziel.txt")), example_target);
}
#endif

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

TEST_F(Cli, LimitsOnThreadsMemoryAndFileSizeEndInTheToolsOwnWay) {
  // Large enough for eight threads; a limit that leaves room for fewer
  // threads than asked for gives the same target on fewer.
  const std::string lines = "a\t\tb\t\tc\nd\t\te\t\tf\n";
  const std::string records = "a\t\tb\t\t(0001) c\r\nd\t\te\t\t(0001) f\r\n";
  const std::size_t copies = (std::size_t{40} << 20U) / lines.size();
  write_repeated(path("in.txt"), "", lines, copies);
  // The limit on processes binds only a user that is not root.
  fs::permissions(dir_, fs::perms::all);
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  const std::string write_failed =
      banner + "Fehler beim Schreiben der Datei " + path("out.txt") + "\r\n";
  const struct {
    const char* name;
    std::vector<std::pair<int, rlim_t>> limits;
    bool limits_memory;
    bool as_nobody;
    const char* threads;
    std::string shown;
  } cases[] = {
      {"two processes for the user", {{RLIMIT_NPROC, 2}}, false, root, "8", banner + done},
      {"20 MB of data", {{RLIMIT_DATA, 20000000}}, true, false, "8", banner + done},
      // Room for a few threads (12 MiB) or for one (4 MiB), not for all asked for.
      {"12 MiB of data, default threads",
       {{RLIMIT_DATA, 12U << 20U}},
       true,
       false,
       "",
       banner + done},
      {"4 MiB of data, 4 threads", {{RLIMIT_DATA, 4U << 20U}}, true, false, "4", banner + done},
      {"4 MiB of data, 64 threads", {{RLIMIT_DATA, 4U << 20U}}, true, false, "64", banner + done},
      {"1 MB files, one thread", {{RLIMIT_FSIZE, 1000000}}, false, false, "1", write_failed},
      {"1 MB files, several threads", {{RLIMIT_FSIZE, 1000000}}, false, false, "4", write_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && sanitized) {
      continue;  // the leak checker needs a process of its own at the end
    }
    if (c.as_nobody && !runs_as(nobody)) {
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
    EXPECT_EQ(result.out, c.shown);
    EXPECT_EQ(result.status, c.shown == write_failed ? 255 : 0);
    if (c.shown != write_failed) {
      EXPECT_TRUE(holds_repeated(path("out.txt"), "", records, copies, ""));
    }
  }
  if (!measure_memory) {
    return;
  }
  if (!memory_limits_take_hold()) {
    GTEST_SKIP() << "limits on memory left out: " << memory_limits_ignored;
  }
  // A line of 100 MiB in 250 MB of address space fits on one thread, and
  // so on sixteen: their stacks and heaps leave it the room.
  const std::string block(1U << 20U, 'x');
  write_repeated(path("in.txt"), "a\t\tb\t\t", block, 100);
  std::ofstream(path("in.txt"), std::ios::app) << "\n";
  process_options limited;
  limited.limits = {{RLIMIT_AS, 250000000}};
  limited.environment = {{"HAUFZAHL_THREADS", "16"}};
  const process_result result = haufzahl({path("in.txt"), path("out.txt")}, limited);
  EXPECT_EQ(result.out, banner + done);
  EXPECT_TRUE(holds_repeated(path("out.txt"), "a\t\tb\t\t(0001) ", block, 100, "\r\n"));
}

// A thread that cannot start costs speed and nothing else, be it the first
// the engine starts or a later one: the same target, and nothing on
// standard error.
TEST_F(Cli, ThreadsThatCannotStartCostOnlySpeed) {
  if (sanitized || !std::string(HAUFZAHL_COPY_STARTER).empty()) {
    GTEST_SKIP() << "a preloaded library goes to the sanitizer's runtime or the emulator, "
                    "not to the tool alone";
  }
  const std::string lines = "a\t\tb\t\tc\nd\t\te\t\tf\n";
  const std::string records = "a\t\tb\t\t(0001) c\r\nd\t\te\t\t(0001) f\r\n";
  const std::size_t copies = (std::size_t{40} << 20U) / lines.size();
  write_repeated(path("in.txt"), "", lines, copies);
  for (const char* failing : {"1", "2", "4"}) {
    SCOPED_TRACE(failing);
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", "8"},
                           {"HAUFZAHL_TEST_FAILING_THREAD", failing},
                           {"LD_PRELOAD", HAUFZAHL_FAILING_THREAD_START}};
    const process_result result = haufzahl({path("in.txt"), path("out.txt")}, options);
    EXPECT_EQ(result.out, banner + done);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(holds_repeated(path("out.txt"), "", records, copies, ""));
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
  const process_result result = haufzahl({path("in.txt"), null_device});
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
    if (windows_tool) {
      continue;  // Windows names standard input by no path: ReadsAPipeAsSource says so
    }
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

// Runs the tool on a FIFO that the test feeds: the first `head_size`
// bytes of `source`, then, while the tool waits for the rest, `watch` with
// its process id, then the rest. The tool must count it as from a file.
// The model's target for `source`. The last one is kept: a test runs one
// large source many times, and the model, built without optimisation in the
// sanitizers' build, takes seconds for it.
const std::string& model_target(const std::string& source) {
  static std::string last_source;
  static std::string last_target;
  if (last_target.empty() || source != last_source) {
    last_target = model::haufzahl_output(source);
    last_source = source;
  }
  return last_target;
}

void Cli::run_on_fifo(const std::string& source, std::size_t head_size, process_options options,
                      const std::function<void(pid_t)>& watch) {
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
  fs::remove(path("in.fifo"));
  EXPECT_EQ(result.out, banner + done);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(read_file(path("out.txt")) == model_target(source));
}

// A source of runs of three lines over 9 MiB, enough for several threads.
std::string threaded_source() {
  std::string source;
  for (int i = 0; source.size() < (std::size_t{9} << 20U); ++i) {
    source += std::to_string(i) + "\t\tx\t\tk" + std::to_string(i / 3) + "\r\n";
  }
  return source;
}

// Polls the field `name` of the process `pid` until it reads `wanted` or
// five seconds have passed; returns what it read last.
std::string field_once_settled(pid_t pid, const std::string& name, const std::string& wanted) {
  std::string value;
  for (int tries = 0; tries < 500 && value != wanted; ++tries) {
    value = status_field(pid, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return value;
}

TEST_F(Cli, ConfinedOnceItsFilesAreOpen) {
  if (!seccomp_answers()) {
    GTEST_SKIP() << "seccomp() answers ENOSYS here (as under qemu-user): nothing can be confined";
  }
  // Waiting for its input, the tool has opened both files.
  run_on_fifo(threaded_source(), 100, {}, [](pid_t tool) {
    const std::string seccomp = field_once_settled(tool, "Seccomp", "2");
#ifndef HAUFZAHL_SANITIZED
    EXPECT_EQ(seccomp, "2");
    EXPECT_EQ(status_field(tool, "NoNewPrivs"), "1");
#endif
  });
}

// A control group folder that a test makes below the process's own: it is
// removed again at the end, and the test can move itself into it.
class test_cgroup {
 public:
  test_cgroup() = default;
  ~test_cgroup() {
    if (!folder_.empty()) {
      ::rmdir(folder_.c_str());
    }
  }
  test_cgroup(const test_cgroup&) = delete;
  test_cgroup& operator=(const test_cgroup&) = delete;

  [[nodiscard]] bool made() const { return !folder_.empty(); }

  // Moves the calling process into the group.
  [[nodiscard]] bool join() const {
    std::ofstream procs(folder_ + "/cgroup.procs");
    procs << ::getpid() << std::flush;
    return static_cast<bool>(procs);
  }

 protected:
  std::string folder_;  // empty where none could be made
};

// A cgroup v1 folder of the cpu controller that allows `cpus` CPUs, for
// the processes written to its cgroup.procs; removed after.
class cpu_cgroup : public test_cgroup {
 public:
  explicit cpu_cgroup(int cpus) {
    folder_ = "/sys/fs/cgroup/cpu/haufzahl-test-" + std::to_string(::getpid());
    if (::mkdir(folder_.c_str(), 0755) != 0) {
      folder_.clear();
      return;
    }
    std::ofstream(folder_ + "/cpu.cfs_period_us") << 100000;
    std::ofstream quota(folder_ + "/cpu.cfs_quota_us");
    quota << cpus * 100000 << std::flush;
    if (!quota) {
      ::rmdir(folder_.c_str());
      folder_.clear();
    }
  }
};

// How many threads a process that started none shows in /proc: one, or
// more where an emulator's own threads count there too (qemu-user's).
int threads_of_a_bare_process() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(
        static_cast<int>(std::strtol(status_field(::getpid(), "Threads").c_str(), nullptr, 10)));
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
             ? WEXITSTATUS(status)
             : 0;
}

TEST_F(Cli, RunsTheThreadsItIsAskedForAndAQuotaAllows) {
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
  const std::string source = threaded_source();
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
    run_on_fifo(source, std::size_t{6} << 20U, options, [&](pid_t tool) {
      EXPECT_EQ(field_once_settled(tool, "Threads", wanted), wanted);
    });
  }
}

// Whether the process `pid` has mapped a file whose path holds `name`.
bool maps_file(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find('/') != std::string::npos && line.find(name) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(Cli, LoadsTheThreadLibraryOnlyToCountOnSeveralThreads) {
  // Past the first 6 MiB of a pipe the tool counts: all it loads is loaded.
  const std::string source = threaded_source();
  for (const auto& [asked, several] : {std::pair{"1", false}, std::pair{"3", true}}) {
    SCOPED_TRACE(asked);
    process_options options;
    options.environment = {{"HAUFZAHL_THREADS", asked}};
    run_on_fifo(source, std::size_t{6} << 20U, options, [&, several = several](pid_t tool) {
      EXPECT_EQ(maps_file(tool, "libtbb"), several);
      EXPECT_EQ(maps_file(tool, "haufzahl-parallel.so"), several);
    });
  }
  // A file below 8 MiB, on the default threads, and one above it on one:
  // the loader, asked to, names every library it loads on standard error.
  write_file(path("small.txt"), example_source);
  write_file(path("large.txt"), source);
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
        testing::run_process({HAUFZAHL_EXECUTABLE, path(file.source), path("out.txt")}, options);
    EXPECT_EQ(result.out, banner + done);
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

// Adds the entry `entry` (as "u:1001:rw") to the access ACL of `file` with
// setfacl; false where there is no setfacl or the file system has no ACLs.
bool add_acl_entry(const std::string& file, const std::string& entry) {
  const process_result result =
      testing::run_process({"/bin/sh", "-c", R"(setfacl -m "$0" "$1")", entry, file});
  return result.status == 0;
}

TEST_F(Cli, CountsOnOneThreadWithoutAModuleItMayLoad) {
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
  const std::string source = threaded_source();
  write_file(path("in.txt"), source);
  const std::string& expected = model_target(source);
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
    EXPECT_EQ(result.out, banner + done);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_file(path("out.txt")) == expected);
    run_on_fifo(source, std::size_t{6} << 20U, options,
                [&](pid_t running) { EXPECT_EQ(maps_file(running, "libtbb"), c.loaded); });
  }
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
    if (!memory_limits_take_hold()) {
      GTEST_SKIP() << "peak memory left out: " << memory_limits_ignored;
    }
    EXPECT_LT(result.peak_rss_kib, 16 * 1024);
  }
}

#ifndef HAUFZAHL_SANITIZED  // the sanitizers reserve more address space than the limit
TEST_F(Cli, RunningOutOfMemoryIsReported) {
  if (!memory_limits_take_hold()) {
    GTEST_SKIP() << memory_limits_ignored;
  }
  // An endless line of NUL bytes grows until the address space runs out,
  // on one thread and on several.
  for (const char* threads : {"1", "4"}) {
    process_options limited;
    limited.limits = {{RLIMIT_AS, rlim_t{256} << 20U}};
    limited.environment = {{"HAUFZAHL_THREADS", threads}};
    const process_result result = haufzahl({"/dev/zero", path("out.txt")}, limited);
    EXPECT_EQ(result.out, banner + "Fehler: nicht genug Speicher\r\n") << threads;
    EXPECT_EQ(result.status, 255) << threads;
  }
}
#endif

// Where the cgroup hierarchy of `type` ("cgroup2", or "cgroup" with the
// controller `controller`) is mounted, and the process's cgroup in it.
std::string own_cgroup_folder(const std::string& type, const std::string& controller) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::string mount_point;
  while (mount_point.empty() && std::getline(mounts, line)) {
    std::istringstream fields(line.substr(line.find(" - ") + 3));
    std::string found_type;
    std::string source;
    std::string options;
    fields >> found_type >> source >> options;
    if (found_type == type &&
        (controller.empty() ||
         ("," + options + ",").find("," + controller + ",") != std::string::npos)) {
      mount_point = line.substr(0, line.find(" - "));
      std::istringstream head(mount_point);
      std::string skipped;
      head >> skipped >> skipped >> skipped >> skipped >> mount_point;
    }
  }
  std::ifstream groups("/proc/self/cgroup");
  while (!mount_point.empty() && std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (controller.empty()
            ? controllers.empty()
            : ("," + controllers + ",").find("," + controller + ",") != std::string::npos) {
      return mount_point + line.substr(second + 1);
    }
  }
  return "";
}

// A memory cgroup that allows `bytes`, below the process's own, for the
// processes written to its cgroup.procs; removed after. cgroup v2 where
// the process's folder gives its children the memory controller, else the
// v1 memory controller.
class memory_cgroup : public test_cgroup {
 public:
  explicit memory_cgroup(std::uint64_t bytes) {
    const std::string name = "/haufzahl-test-" + std::to_string(::getpid());
    const std::pair<std::string, const char*> kinds[] = {
        {own_cgroup_folder("cgroup2", ""), "memory.max"},
        {own_cgroup_folder("cgroup", "memory"), "memory.limit_in_bytes"}};
    for (const auto& [parent, limit_file] : kinds) {
      folder_ = parent + name;
      if (parent.empty() || ::mkdir(folder_.c_str(), 0755) != 0) {
        continue;
      }
      std::ofstream limit(folder_ + "/" + limit_file);
      limit << bytes << std::flush;
      if (limit) {
        return;
      }
      ::rmdir(folder_.c_str());
    }
    folder_.clear();
  }
};

TEST_F(Cli, LineLargerThanAMemoryCgroupAllowsIsReported) {
  if (!measure_memory) {
    GTEST_SKIP() << "the sanitizers' or wine's own memory counts in the cgroup";
  }
  const memory_cgroup limited(std::uint64_t{64} << 20U);
  if (!limited.made()) {
    GTEST_SKIP() << "no memory cgroup can be made below the process's own (cgroup v2 with the "
                    "memory controller given to its children, or the v1 memory controller)";
  }
  // The kernel would end the tool with SIGKILL once the line's buffer took
  // the 64 MiB, leaving an empty target and no message.
  const std::string block(1U << 20U, 'x');
  write_repeated(path("in.txt"), "a\t\tb\t\t", block, 80);
  const std::string shell_pipe = R"(cat "$0" | exec "$1" /dev/stdin "$2")";
  const struct {
    const char* source;
    std::vector<std::string> command;
    std::vector<std::string> args;
  } sources[] = {
      {"a file", {HAUFZAHL_EXECUTABLE}, {path("in.txt"), path("out.txt")}},
      {"a pipe",
       {"/bin/sh", "-c", shell_pipe},
       {path("in.txt"), HAUFZAHL_EXECUTABLE, path("out.txt")}},
      {"/dev/zero", {HAUFZAHL_EXECUTABLE}, {"/dev/zero", path("out.txt")}},
  };
  for (const auto& s : sources) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(s.source) + " on " + threads + " threads");
      process_options options;
      options.environment = {{"HAUFZAHL_THREADS", threads}};
      options.prepare = [&] { return limited.join(); };
      const process_result result = haufzahl(s.args, options, s.command);
      EXPECT_EQ(result.out, banner + "Fehler: nicht genug Speicher\r\n");
      EXPECT_EQ(result.status, 255);
    }
  }
}

}  // namespace
}  // namespace haufzahl
