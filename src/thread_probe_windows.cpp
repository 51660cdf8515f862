// SPDX-License-Identifier: MIT
// The thread probe on Windows, with the C++ library's threads. Windows has
// no limit on a user's threads or processes; a thread fails to start only
// when the memory for its stack cannot be committed (a job's memory limit,
// the system's commit charge). A stack's size is reserved address space,
// of which a 64-bit process has terabytes, so the probe's threads, with
// the library's default stacks, stand for those of the thread library.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "thread_probe.h"

namespace haufzahl {

std::size_t threads_that_start(std::size_t wanted, std::size_t /*stack_size*/) {
  wanted = std::min(wanted, most_probed_threads);
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  while (threads.size() + 1 < wanted) {
    try {
      threads.emplace_back([&] {
        std::unique_lock<std::mutex> held(lock);
        opened.wait(held, [&] { return open; });
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  {
    const std::lock_guard<std::mutex> held(lock);
    open = true;
  }
  opened.notify_all();
  for (std::thread& thread : threads) {
    thread.join();
  }
  return threads.size() + 1;
}

}  // namespace haufzahl
