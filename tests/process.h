// SPDX-License-Identifier: MIT
// Runs the built executable as a child process and captures what it shows.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace haufzahl::testing {

struct process_options {
  std::optional<std::string> stdin_bytes;      // fed through a pipe
  int fd3 = -1;                                // passed on as descriptor 3
  std::string cwd;                             // empty: the test's own
  int stdout_fd = -1;                          // instead of the captured pipe
  std::vector<int> closed;                     // standard descriptors the child starts without
  std::vector<std::pair<int, rlim_t>> limits;  // resource limits, as setrlimit() takes them
  std::optional<uid_t> user;                   // run as this user and its own group
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;  // unset: nullopt
  // Runs in the child just before the program starts; false ends the
  // child with status 125 instead.
  std::function<bool()> prepare;
  // Called in the test with the child's process id once it is started.
  std::function<void(pid_t)> started;
};

struct process_result {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;  // all of standard output
  std::string err;  // all of standard error
  long peak_rss_kib = 0;
};

inline std::string read_all(int fd) {
  std::string bytes;
  char chunk[65536];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Forked, so the child starts with a copy of the test's current memory and
// its peak counts from there: the caller keeps large data out of memory.
inline process_result run_process(const std::vector<std::string>& argv,
                                  const process_options& options = {}) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  if ((options.stdin_bytes && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  // Memory that earlier tests freed goes back first, so that the child's
  // peak does not count it.
  ::malloc_trim(0);
  // A child that stops reading its input must not end the test itself.
  std::signal(SIGPIPE, SIG_IGN);
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (options.stdin_bytes) {
      ::dup2(in_pipe[0], STDIN_FILENO);
    }
    ::dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (options.fd3 >= 0) {
      ::dup2(options.fd3, 3);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      ::_exit(126);
    }
    for (const int fd : options.closed) {
      ::close(fd);
    }
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{value, value};
      ::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit);
    }
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                         ::setuid(*options.user) != 0)) {
      ::_exit(126);
    }
    if (options.prepare && !options.prepare()) {
      ::_exit(125);
    }
    for (const auto& [name, value] : options.environment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (options.started) {
    options.started(child);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::thread feeder;
  if (options.stdin_bytes) {
    ::close(in_pipe[0]);
    feeder = std::thread([&] {
      const std::string& bytes = *options.stdin_bytes;
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put = ::write(in_pipe[1], bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
          break;
        }
        done += static_cast<std::size_t>(put);
      }
      ::close(in_pipe[1]);
    });
  }
  process_result result;
  std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
  result.out = read_all(out_pipe[0]);
  err_reader.join();
  if (feeder.joinable()) {
    feeder.join();
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  result.peak_rss_kib = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace haufzahl::testing
