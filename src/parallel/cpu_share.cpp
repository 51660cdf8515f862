// SPDX-License-Identifier: MIT
#include "parallel/cpu_share.h"

#include <cstddef>

#include "system/platform.h"

namespace haufzahl {

cpu_share::cpu_share() : cpus_(platform::thread_cpus()), held_(cpus_.size(), false) {}

bool cpu_share::hold_one() {
  if (cpus_.size() < 2) {
    return false;
  }
  const int here = platform::current_cpu();
  std::size_t chosen = cpus_.size();
  {
    const std::lock_guard<std::mutex> locked(lock_);
    for (std::size_t i = 0; i < cpus_.size(); ++i) {
      // The first free CPU is the fallback, and only `here` replaces it: with CPUs 0 to 3, 0 held
      // and here 2, index 1 is chosen first, then 2.
      if (!held_[i] && (chosen == cpus_.size() || cpus_[i] == here)) {
        chosen = i;
      }
    }
    if (chosen == cpus_.size()) {
      return false;
    }
    held_[chosen] = true;
  }
  // Moving a thread takes a while; the others need not wait for it.
  if (platform::run_thread_on({cpus_[chosen]})) {
    return true;
  }
  const std::lock_guard<std::mutex> locked(lock_);
  // The move failed, so the CPU is free for another thread to take.
  held_[chosen] = false;
  return false;
}

// The mark in held_ stays set, so threads that ask later are still given other CPUs.
void cpu_share::let_go() const { static_cast<void>(platform::run_thread_on(cpus_)); }

}  // namespace haufzahl
