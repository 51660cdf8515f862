// SPDX-License-Identifier: MIT
// The workers on Windows, with the C++ library's threads. A thread fails
// to start there only when the memory for its stack cannot be committed
// (a job's memory limit, the system's commit charge), which the library
// reports as std::system_error.
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system/worker_threads.h"

namespace haufzahl {

struct worker_threads::threads {
  std::vector<std::thread> handles;
};

worker_threads::worker_threads(std::size_t wanted, std::function<void()> work)
    : work_(std::move(work)), threads_(std::make_unique<threads>()) {
  threads_->handles.reserve(wanted);
  while (threads_->handles.size() < wanted) {
    try {
      threads_->handles.emplace_back([this] { work_(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

worker_threads::~worker_threads() {
  for (std::thread& thread : threads_->handles) {
    thread.join();
  }
}

std::size_t worker_threads::started() const { return threads_->handles.size(); }

}  // namespace haufzahl
