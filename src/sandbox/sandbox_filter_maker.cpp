// SPDX-License-Identifier: MIT
// Builds the sandbox's seccomp filter with libseccomp when the tool is
// built, and writes it as a C++ array for the tool to load in one call:
// the tool then neither loads libseccomp nor compiles the filter each run.
//
//   haufzahl_filter_maker OUTPUT

#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "sandbox/sandbox_filter.h"

namespace {

using namespace haufzahl;

struct filter_release {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using filter = std::unique_ptr<void, filter_release>;

// A condition on argument `index` of a call; libseccomp's SCMP_A* macros
// are C compound literals, which C++ does not have.
scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{index, op, a, b};
}

bool allow(const filter& rules, int call) {
  return seccomp_rule_add(rules.get(), SCMP_ACT_ALLOW, call, 0) == 0;
}

template <class... Conditions>
bool allow_if(const filter& rules, int call, Conditions... conditions) {
  return seccomp_rule_add(rules.get(), SCMP_ACT_ALLOW, call,
                          static_cast<unsigned>(sizeof...(conditions)), conditions...) == 0;
}

// The calls a run makes once its files are open, and why.
bool add_rules(const filter& rules) {
  bool added = true;
  // The open source and target, and standard output: read, write, close,
  // and fstat to tell a regular file from a pipe. Not newfstatat() or
  // statx(), glibc's way to fstat(): their flags cannot keep them to an
  // empty path, and so to the open descriptors; a run asks every type
  // before it confines itself.
  for (const int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(write),
                         SCMP_SYS(writev), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(lseek)}) {
    added = added && allow(rules, call);
  }
  // Memory: the heap, large buffers, growing lines in place, huge pages
  // and thread stacks with their guard pages; never executable memory.
  for (const int call : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise)}) {
    added = added && allow(rules, call);
  }
  for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
    added = added && allow_if(rules, call, argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  }
  // The threads of the parallel engine: clone() only as a thread of this
  // process, never a new process. clone3() passes its flags in memory,
  // which a filter cannot see, so it is answered ENOSYS and glibc falls
  // back to clone().
  added = added && allow_if(rules, SCMP_SYS(clone),
                            argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  added = added && seccomp_rule_add(rules.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  for (const int call :
       {SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
        SCMP_SYS(rt_sigreturn), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield), SCMP_SYS(futex),
        SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(gettid), SCMP_SYS(getpid),
        SCMP_SYS(getrandom), SCMP_SYS(restart_syscall)}) {
    added = added && allow(rules, call);
  }
  // The parallel engine gives each of its threads a CPU of its own: only
  // with 0, the calling thread, as the target, never another thread or
  // process.
  added = added && allow_if(rules, SCMP_SYS(sched_setaffinity), argument(0, SCMP_CMP_EQ, 0));
  // abort() signals the process itself; no other process may be signalled.
  // Its id is known only when it runs: the loader writes it in.
  const scmp_datum_t self = filter_process_placeholder;
  added = added && allow_if(rules, SCMP_SYS(tgkill), argument(0, SCMP_CMP_EQ, self));
  added = added && allow_if(rules, SCMP_SYS(kill), argument(0, SCMP_CMP_EQ, self));
  // Ending a thread and the process.
  for (const int call : {SCMP_SYS(exit), SCMP_SYS(exit_group)}) {
    added = added && allow(rules, call);
  }
  return added;
}

// The filter as BPF instructions, as libseccomp exports it.
std::vector<sock_filter> exported(const filter& rules) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  if (!file || seccomp_export_bpf(rules.get(), ::fileno(file.get())) != 0) {
    return {};
  }
  std::rewind(file.get());
  std::vector<sock_filter> program;
  sock_filter instruction{};
  while (std::fread(&instruction, sizeof instruction, 1, file.get()) == 1) {
    program.push_back(instruction);
  }
  return program;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    static_cast<void>(std::fputs("usage: haufzahl_filter_maker OUTPUT\n", stderr));
    return 2;
  }
  // A refused call fails with EPERM rather than ending the process: a
  // fault in the parser gains nothing from the error, and a call that a
  // library makes on a path not foreseen here shows as a failed read or
  // write with the tool's own message, not as a death by a signal.
  const filter rules(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  // The calls as a binary tree of their numbers, not as a list: when the
  // filter is loaded, Linux runs it once for every call number to learn
  // which it may allow without running it again, which through a list of
  // some 40 calls costs every run a measurable share of its start.
  constexpr std::uint32_t binary_tree = 2;
  if (!rules || seccomp_attr_set(rules.get(), SCMP_FLTATR_CTL_OPTIMIZE, binary_tree) != 0 ||
      !add_rules(rules)) {
    static_cast<void>(std::fputs("haufzahl_filter_maker: libseccomp refused a rule\n", stderr));
    return 1;
  }
  const std::vector<sock_filter> program = exported(rules);
  if (program.empty()) {
    static_cast<void>(
        std::fputs("haufzahl_filter_maker: the filter could not be exported\n", stderr));
    return 1;
  }
  std::ofstream out(argv[1]);
  out << "// Made by haufzahl_filter_maker from its rules; do not edit.\n"
         "constexpr sock_filter generated_filter[] = {\n";
  for (const sock_filter& each : program) {
    out << "    {" << each.code << ", " << static_cast<unsigned>(each.jt) << ", "
        << static_cast<unsigned>(each.jf) << ", " << each.k << "U},\n";
  }
  out << "};\n";
  return out.flush() ? 0 : 1;
}
