// SPDX-License-Identifier: MIT
#include "thread_probe.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace haufzahl {

namespace {

// Holds the probe's threads until all have been started.
struct gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
};

struct probe_thread {
  pthread_t handle{};
  pid_t id = 0;  // the kernel's thread id, set by the thread itself
  gate* waits_at = nullptr;
};

void* wait_at_gate(void* argument) {
  auto& thread = *static_cast<probe_thread*>(argument);
  std::unique_lock<std::mutex> held(thread.waits_at->lock);
  thread.id = static_cast<pid_t>(::syscall(SYS_gettid));
  thread.waits_at->opened.wait(held, [&] { return thread.waits_at->open; });
  return nullptr;
}

// pthread_join() returns once the thread has left its memory, a moment
// before the kernel stops counting it against the limits; a thread started
// in that moment could still fail. Once the kernel no longer finds the
// thread, it counts no more.
void wait_until_released(pid_t id) {
  constexpr int most_tries = 100000;
  const pid_t process = ::getpid();
  for (int tries = 0; tries < most_tries; ++tries) {
    if (::syscall(SYS_tgkill, process, id, 0) != 0 && errno == ESRCH) {
      return;
    }
    ::sched_yield();
  }
}

}  // namespace

std::size_t threads_that_start(std::size_t wanted, std::size_t stack_size) {
  wanted = std::min(wanted, most_probed_threads);
  pthread_attr_t attributes;
  if (wanted <= 1 || ::pthread_attr_init(&attributes) != 0) {
    return 1;
  }
  if (stack_size > 0) {
    static_cast<void>(::pthread_attr_setstacksize(&attributes, stack_size));
  }
  gate all_started;
  std::array<probe_thread, most_probed_threads> threads{};
  std::size_t started = 0;
  while (started + 1 < wanted) {
    probe_thread& thread = threads[started];
    thread.waits_at = &all_started;
    if (::pthread_create(&thread.handle, &attributes, wait_at_gate, &thread) != 0) {
      break;
    }
    ++started;
  }
  ::pthread_attr_destroy(&attributes);
  {
    const std::lock_guard<std::mutex> held(all_started.lock);
    all_started.open = true;
  }
  all_started.opened.notify_all();
  for (std::size_t i = 0; i < started; ++i) {
    ::pthread_join(threads[i].handle, nullptr);
    wait_until_released(threads[i].id);
  }
  return started + 1;
}

}  // namespace haufzahl
