// SPDX-License-Identifier: MIT
// The workers on POSIX: threads with a stack of worker_stack_size bytes.
#include "system/worker_threads.h"

#include <pthread.h>

#include <utility>
#include <vector>

namespace haufzahl {

// Starts threads that all call the one function in work_, possibly at once, keeps their handles,
// and joins them on destruction.
struct worker_threads::threads {
  std::vector<pthread_t> handles;
};

namespace {

void* run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

worker_threads::worker_threads(std::size_t wanted, std::function<void()> work)
    : work_(std::move(work)), threads_(std::make_unique<threads>()) {
  pthread_attr_t attributes;
  if (wanted == 0 || ::pthread_attr_init(&attributes) != 0) {
    return;
  }
  static_cast<void>(::pthread_attr_setstacksize(&attributes, worker_stack_size));
  // Reserved before any thread starts, so that push_back() cannot throw and leave a running thread
  // unjoined.
  threads_->handles.reserve(wanted);
  while (threads_->handles.size() < wanted) {
    pthread_t handle{};
    if (::pthread_create(&handle, &attributes, run_work, &work_) != 0) {
      break;
    }
    threads_->handles.push_back(handle);
  }
  ::pthread_attr_destroy(&attributes);
}

worker_threads::~worker_threads() {
  // The joins come before the members are destroyed, so work_ outlives the threads that call it by
  // address.
  for (const pthread_t handle : threads_->handles) {
    ::pthread_join(handle, nullptr);
  }
}

// Fewer than were wanted if a start failed, down to 0.
std::size_t worker_threads::started() const { return threads_->handles.size(); }

}  // namespace haufzahl
