// SPDX-License-Identifier: MIT
// The filter, installed in a child process: what it refuses and what it
// leaves working.

#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace haufzahl {
namespace {

// Whether the kernel has seccomp at all.
bool kernel_has_seccomp() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Seccomp:", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Bits of the child's exit status, one for each check that failed.
enum failure : unsigned {
  not_confined = 1U << 0U,
  opened = 1U << 1U,
  opened_at = 1U << 2U,
  executed = 1U << 3U,
  socket_made = 1U << 4U,
  unlinked = 1U << 5U,
  read_failed = 1U << 6U,
  write_failed = 1U << 7U,
};

bool refused(long result) { return result == -1 && errno == EPERM; }

// Runs in the child: opens its files, confines itself and tries each call.
[[noreturn]] void confined_child(const std::string& dir) {
  const std::string readable = dir + "/readable.txt";
  const std::string victim = dir + "/victim.txt";
  const int in = ::open(readable.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir + "/written.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  unsigned failures = 0;
  if (!confine_to_open_files()) {
    ::_exit(static_cast<int>(not_confined));
  }
  if (!refused(::open(readable.c_str(), O_RDONLY | O_CLOEXEC))) {
    failures |= opened;
  }
  if (!refused(::openat(AT_FDCWD, readable.c_str(), O_RDONLY | O_CLOEXEC))) {
    failures |= opened_at;
  }
  char* const no_args[] = {nullptr};
  if (!refused(::execve("/bin/true", no_args, no_args))) {
    failures |= executed;
  }
  if (!refused(::socket(AF_INET, SOCK_STREAM, 0))) {
    failures |= socket_made;
  }
  if (!refused(::unlink(victim.c_str()))) {
    failures |= unlinked;
  }
  char byte = 0;
  if (::read(in, &byte, 1) != 1 || byte != 'x') {
    failures |= read_failed;
  }
  if (::write(out, "y", 1) != 1) {
    failures |= write_failed;
  }
  ::_exit(static_cast<int>(failures));
}

TEST(Sandbox, RefusesNewFilesProgramsAndSocketsButKeepsTheOpenOnes) {
  if (!confinement_built_in()) {
    GTEST_SKIP() << "this build runs unconfined (sanitizers)";
  }
  ASSERT_TRUE(kernel_has_seccomp());
  std::string pattern = ::testing::TempDir() + "haufzahl-sandbox-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/readable.txt") << "x";
  std::ofstream(dir + "/victim.txt") << "keep";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    confined_child(dir);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits: " << WEXITSTATUS(status);
  std::ifstream victim(dir + "/victim.txt");
  std::string kept;
  victim >> kept;
  EXPECT_EQ(kept, "keep");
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
