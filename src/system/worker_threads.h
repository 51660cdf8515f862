// SPDX-License-Identifier: MIT
// Threads that the engine starts itself, so that one the system cannot
// start is an ordinary outcome, which the run goes on without.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace haufzahl {

// The stack of each worker. What a worker runs goes a few calls deep and
// keeps its buffers on the heap; a small stack leaves the memory that
// limits allow for the blocks and the lines. glibc takes a thread's static
// thread-local storage from the top of its stack, ThreadSanitizer's state
// among it, about 0.8 MiB: the pipeline library lets a thread take tasks
// only while less than half of its stack is used, so the other half is
// room for that.
inline constexpr std::size_t worker_stack_size = std::size_t{2} << 20U;

class worker_threads {
 public:
  // Starts up to `wanted` threads that each run `work` once, and starts no
  // more after the first that cannot be started (a limit on processes or
  // threads, or on memory for its stack). `work` must not throw.
  worker_threads(std::size_t wanted, std::function<void()> work);
  worker_threads(const worker_threads&) = delete;
  worker_threads& operator=(const worker_threads&) = delete;
  // Waits until every started thread has ended.
  ~worker_threads();

  [[nodiscard]] std::size_t started() const;

 private:
  struct threads;
  std::function<void()> work_;
  std::unique_ptr<threads> threads_;
};

}  // namespace haufzahl
