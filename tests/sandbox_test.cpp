// SPDX-License-Identifier: MIT
// The filter, installed in a child process: what it refuses and what it
// leaves working.

#include "sandbox/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "child_process.h"

namespace haufzahl {
namespace {

// Whether the kernel has seccomp at all.
bool kernel_has_seccomp() {
  // The colon in the prefix matters, as newer kernels also have a line that starts with
  // "Seccomp_filters". If the file cannot be opened the loop does not run and the answer is false.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Seccomp:", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Must get the call's result directly, before anything else can change errno. The result is tested
// first because a successful call leaves an old errno standing. EPERM tells a refusal from other
// failures such as a missing file.
bool refused(long result) { return result == -1 && errno == EPERM; }

// Runs in the child: opens its files, confines itself, tries each call and
// writes the names of the checks that failed to `report`.
[[noreturn]] void confined_child(const std::string& dir, int report) {
  const std::string readable = dir + "/readable.txt";
  const std::string victim = dir + "/victim.txt";
  // Both descriptors must be open before the filter is installed, since opening is among the
  // things it refuses.
  const int in = ::open(readable.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir + "/written.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t parent = ::getppid();
  cpu_set_t own;
  CPU_ZERO(&own);
  // The mask is read while still unconfined. Setting the same mask again later changes nothing
  // about where the child runs.
  const bool own_read = ::sched_getaffinity(0, sizeof own, &own) == 0;
  // Status 1 tells the parent that there is no filter to test. _exit skips the exit handlers and
  // stream flushes that the child inherited from the test process.
  if (!confine_to_open_files()) {
    ::_exit(1);
  }
  std::string failed;
  // Failures are collected instead of ending the child, so that one run names them all.
  const auto check = [&](bool passed, const char* name) {
    if (!passed) {
      failed += std::string(name) + " ";
    }
  };
  check(refused(::open(readable.c_str(), O_RDONLY | O_CLOEXEC)), "open");
  check(refused(::openat(AT_FDCWD, readable.c_str(), O_RDONLY | O_CLOEXEC)), "openat");
  char* const no_args[] = {nullptr};
  // If this were allowed, the child would be replaced and no report would reach the parent.
  check(refused(::execve("/bin/true", no_args, no_args)), "execve");
  check(refused(::socket(AF_INET, SOCK_STREAM, 0)), "socket");
  check(refused(::unlink(victim.c_str())), "unlink");
  // An empty-path flag does not keep a stat to the descriptor.
  struct stat info {};
  check(refused(::syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &info, AT_EMPTY_PATH)),
        "newfstatat by path");
  struct statx extended {};
  check(refused(::syscall(SYS_statx, AT_FDCWD, "/etc/passwd", AT_EMPTY_PATH, STATX_BASIC_STATS,
                          &extended)),
        "statx by path");
  // A new process, not a thread: should it start, it ends at once.
  const long cloned = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (cloned == 0) {
    ::_exit(0);
  }
  check(refused(cloned), "clone of a process");
  const std::size_t page = 4096;
  void* const code =
      ::mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // errno is looked at only once the mapping has failed.
  check(code == MAP_FAILED && errno == EPERM, "executable mmap");
  void* const data =
      ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  check(data != MAP_FAILED, "plain mmap");
  // Making a writable page executable later would reach the same end as the mapping refused above.
  check(refused(::mprotect(data, page, PROT_READ | PROT_EXEC)), "executable mprotect");
  // Signal 0 delivers nothing and only asks whether sending is permitted.
  check(refused(::kill(parent, 0)), "kill of another process");
  check(refused(::syscall(SYS_tgkill, parent, parent, 0)), "tgkill of another process");
  check(::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), 0) == 0, "tgkill of itself");
  check(own_read && ::sched_setaffinity(0, sizeof own, &own) == 0, "setting its own CPUs");
  check(refused(::sched_setaffinity(parent, sizeof own, &own)), "setting another process's CPUs");
  // The call is made by number because a library's fstat may use newfstatat instead.
  check(::syscall(SYS_fstat, in, &info) == 0 && S_ISREG(info.st_mode), "fstat");
  char byte = 0;
  check(::read(in, &byte, 1) == 1 && byte == 'x', "read");
  check(::write(out, "y", 1) == 1, "write");
  // Written only after the last check: "end" alone means that all passed, and an empty report that
  // the child never got here.
  failed += "end";
  check(::write(report, failed.data(), failed.size()) == static_cast<ssize_t>(failed.size()),
        "report");
  ::_exit(0);
}

TEST(Sandbox, RefusesWhatReachesBeyondItsOpenFilesAndKeepsThem) {
  if (!confinement_built_in()) {
    GTEST_SKIP() << "this build runs unconfined (sanitizers)";
  }
  // A kernel without seccomp fails the test, while one that has it but whose seccomp() call goes
  // unanswered, as under an emulator, skips it.
  ASSERT_TRUE(kernel_has_seccomp());
  if (!testing::seccomp_answers()) {
    GTEST_SKIP() << "seccomp() answers ENOSYS here (as under qemu-user): nothing can be confined";
  }
  std::string pattern = ::testing::TempDir() + "haufzahl-sandbox-XXXXXX";
  // mkdtemp writes the final name over the X's, so the path is copied only afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // child starts.
  std::ofstream(dir + "/readable.txt") << "x";
  std::ofstream(dir + "/victim.txt") << "keep";
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The report is short: the pipe holds it until the child has ended.
  const int status = testing::child_status([&]() -> int { confined_child(dir, report[1]); });
  ::close(report[1]);
  std::string failed;
  char chunk[256];
  ssize_t got = 0;
  // Reading ends when no write end is open any more, so the parent's own must be closed first or
  // this would wait for ever.
  while ((got = ::read(report[0], chunk, sizeof chunk)) > 0) {
    failed.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  // A status of 128 and more stands for a signal, for example 137 for signal 9. Such a child has
  // left no report worth comparing.
  ASSERT_LT(status, 128) << "ended by signal " << status - 128;
  EXPECT_EQ(status, 0) << "the filter was not installed";
  EXPECT_EQ(failed, "end") << "failed checks before the end";
  // Looks at the file itself, so a deletion that happened despite a reported error would show.
  std::ifstream victim(dir + "/victim.txt");
  std::string kept;
  victim >> kept;
  EXPECT_EQ(kept, "keep");
  // The byte went through a descriptor opened before confinement, and it must have arrived in the
  // file.
  std::ifstream written(dir + "/written.txt");
  std::string put;
  written >> put;
  EXPECT_EQ(put, "y");
  for (const char* name : {"/readable.txt", "/victim.txt", "/written.txt"}) {
    ::unlink((dir + name).c_str());
  }
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace haufzahl
