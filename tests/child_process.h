// SPDX-License-Identifier: MIT
// Runs a piece of a test in a forked child, for what only a process of its
// own may do or find out, and asks such questions of this machine.
#pragma once

#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace haufzahl::testing {

// Runs `body` in a forked child, which ends with the status `body` returns
// (or never returns); gives that status, 128 + the signal that ended the
// child, or -1 where no child could be started.
template <class Body>
int child_status(Body&& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether seccomp() answers at all: under qemu-user, which runs the ARM64
// build's tests and passes the host kernel's /proc through, it fails with
// ENOSYS, so no filter can be installed.
inline bool seccomp_answers() {
  unsigned action = SECCOMP_RET_ALLOW;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0 || errno != ENOSYS;
}

}  // namespace haufzahl::testing
