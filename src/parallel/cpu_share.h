// SPDX-License-Identifier: MIT
// Spreads the threads of a count over the CPUs the process may run on, one
// CPU each, so that no two of them start out sharing one.
#pragma once

#include <mutex>
#include <vector>

namespace haufzahl {

// Hands each thread that asks a CPU of its own, out of those the thread
// that made the share may run on.
class cpu_share {
 public:
  cpu_share();

  // Moves the calling thread onto a CPU that no other thread holds: the
  // one it runs on where that is free. False where none is free, or the
  // thread cannot be moved.
  bool hold_one();

  // Lets the calling thread run on all the CPUs again.
  void let_go() const;

 private:
  std::vector<int> cpus_;
  std::mutex lock_;
  std::vector<bool> held_;
};

}  // namespace haufzahl
