// SPDX-License-Identifier: MIT
#include "plan/count_plan.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "counting/stream_counter.h"
#include "parallel/parallel_counter.h"
#include "parallel/parallel_engine.h"
#include "plan/read_ahead.h"
#include "system/cpu_quota.h"
#include "system/memory_limit.h"
#include "system/platform.h"

namespace haufzahl {

namespace {

// The most threads used by default: beyond it a thread gains little (see
// docs/performance.md), and each keeps two blocks in flight, so more of
// them cost memory as well.
constexpr std::size_t useful_threads = 16;

// What the parallel engine takes of the memory the process may have
// (RLIMIT_DATA and RLIMIT_AS count every mapping): the thread library with
// its heap, about 6 MiB, and for each thread its stack (worker_stack_size)
// and two blocks in flight with their buffers. The threads that fit in
// `room`, the calling one among them; where two do not, the run counts on
// one without loading the engine, which leaves the plain engine the few
// MiB it needs.
std::size_t threads_that_fit(std::uint64_t room) {
  constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20U;
  constexpr std::uint64_t for_the_library = 6 * mebibyte;
  constexpr std::uint64_t for_each_thread = 3 * mebibyte;
  if (room == no_memory_limit) {
    return max_threads;
  }
  if (room < for_the_library + 2 * for_each_thread) {
    return 1;
  }
  return static_cast<std::size_t>(
      std::min<std::uint64_t>((room - for_the_library) / for_each_thread, max_threads));
}

}  // namespace

std::size_t default_threads() {
  std::size_t cpus = platform::usable_cpus();
  // A container's CPU quota lets all the CPUs run, but only for a share of
  // the time: more threads than the quota only wait for their turn.
  const std::size_t quota = process_cpu_quota();
  if (quota > 0) {
    cpus = std::min(cpus, quota);
  }
  return std::min(cpus, useful_threads);
}

std::size_t threads_asked(const char* value, std::size_t fallback) {
  if (value == nullptr || *value == '\0') {
    return fallback;
  }
  std::size_t asked = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') {
      return fallback;
    }
    asked = asked * 10 + static_cast<std::size_t>(*digit - '0');
    if (asked > max_threads) {
      return fallback;
    }
  }
  return asked == 0 ? fallback : asked;
}

count_plan plan_count(int fd, std::size_t threads) {
  count_plan plan;
  platform::file_info info;
  if (threads == 1 || !platform::describe(fd, info) || info.kind != platform::file_kind::regular) {
    plan.threads = threads == 0 ? default_threads() : threads;
    return plan;
  }
  // A small file is counted on one thread without asking for the default.
  const std::uint64_t shares = info.size / bytes_per_thread;
  if (shares <= 1) {
    return plan;
  }
  plan.threads = threads == 0 ? default_threads() : threads;
  plan.threads = static_cast<std::size_t>(std::min<std::uint64_t>(plan.threads, shares));
  plan.at_offsets = plan.threads > 1;
  return plan;
}

count_plan prepare_count(count_plan plan) {
  plan.threads = std::min(plan.threads, threads_that_fit(read_memory_limit()));
  if (plan.threads <= 1) {
    return {};
  }
  const parallel_engine* const parallel = find_parallel_engine();
  if (parallel == nullptr) {
    return {};
  }
  // Where the thread library cannot even set itself up in the memory the
  // process may have, one thread may still fit.
  try {
    parallel->prepare(plan.threads);
  } catch (const std::bad_alloc&) {
    return {};
  }
  return plan;
}

void count_descriptor(int fd, byte_sink sink, const count_plan& plan) {
  const parallel_engine* const parallel = plan.threads > 1 ? find_parallel_engine() : nullptr;
  if (parallel == nullptr) {
    count_stream(descriptor_source(fd), std::move(sink));
    return;
  }
  parallel_settings settings;
  settings.threads = plan.threads;
  if (plan.at_offsets) {
    parallel->count_at_offsets(descriptor_source_at(fd), std::move(sink), settings);
    return;
  }
  // A pipe or a device: what it holds shows only by reading it.
  byte_source source = descriptor_source(fd);
  std::string prefix;
  if (read_prefix(source, prefix, bytes_per_thread)) {
    count_stream(prefixed(std::move(prefix), {}), std::move(sink));
  } else {
    parallel->count_in_order(prefixed(std::move(prefix), std::move(source)), std::move(sink),
                             settings);
  }
}

}  // namespace haufzahl
