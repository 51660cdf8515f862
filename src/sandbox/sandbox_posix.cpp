// SPDX-License-Identifier: MIT
#include "sandbox/sandbox.h"

#include "system/sanitizers.h"

#if !defined(HAUFZAHL_SANITIZER_RUNTIME)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iterator>

#include "sandbox/sandbox_filter.h"
#endif

namespace haufzahl {

#if defined(HAUFZAHL_SANITIZER_RUNTIME)

bool confinement_built_in() { return false; }

bool confine_to_open_files() { return false; }

#else

namespace {

// The filter, made when the tool was built from the rules of
// haufzahl_filter_maker: which calls stay allowed, and why, is said there.
#include "sandbox_filter.inc"

// The generated filter with this process's id in place of the placeholder.
std::array<sock_filter, std::size(generated_filter)> filter_for_this_process() {
  std::array<sock_filter, std::size(generated_filter)> program{};
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (std::size_t i = 0; i < program.size(); ++i) {
    program[i] = generated_filter[i];
    if (program[i].k == filter_process_placeholder &&
        program[i].code == (BPF_JMP | BPF_JEQ | BPF_K)) {
      program[i].k = self;
    }
  }
  return program;
}

}  // namespace

bool confinement_built_in() { return true; }

bool confine_to_open_files() {
  std::array<sock_filter, std::size(generated_filter)> program = filter_for_this_process();
  const sock_fprog loaded{static_cast<unsigned short>(program.size()), program.data()};
  // On every thread at once (TSYNC): threads started before share it.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &loaded) == 0;
}

#endif

}  // namespace haufzahl
