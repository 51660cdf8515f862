// SPDX-License-Identifier: MIT
#include "scan/byte_index.h"

#include <algorithm>
#include <atomic>

#include "scan/byte_index_kernels.h"

namespace haufzahl {

namespace {

index_builder fastest_builder() {
  for (const byte_index::kernel which : index_kernels) {
    if (which->runs_here()) {
      return which->build;
    }
  }
  return portable_kernel.build;
}

void build_with_fastest(const char* data, std::size_t words, std::uint64_t* line_feeds,
                        std::uint64_t* tabs);

// The kernel build() calls. Until the first build() or use_kernel() it is
// build_with_fastest(), which asks the CPU once and puts the fastest kernel
// here: a build() costs one plain load, and no static needs a guard.
constinit std::atomic<index_builder> active_builder{build_with_fastest};

void build_with_fastest(const char* data, std::size_t words, std::uint64_t* line_feeds,
                        std::uint64_t* tabs) {
  const index_builder fastest = fastest_builder();
  index_builder expected = build_with_fastest;
  // Unless use_kernel() has chosen one in the meantime.
  active_builder.compare_exchange_strong(expected, fastest, std::memory_order_relaxed);
  fastest(data, words, line_feeds, tabs);
}

}  // namespace

std::vector<byte_index::kernel> byte_index::usable_kernels() {
  std::vector<kernel> usable;
  for (const kernel which : index_kernels) {
    if (which->runs_here()) {
      usable.push_back(which);
    }
  }
  return usable;
}

bool byte_index::use_kernel(kernel chosen) {
  if (!chosen->runs_here()) {
    return false;
  }
  active_builder.store(chosen->build, std::memory_order_relaxed);
  return true;
}

byte_index::kernel byte_index::active_kernel() {
  const index_builder active = active_builder.load(std::memory_order_relaxed);
  // Until the first build() the fastest is the one it will use.
  for (const kernel which : index_kernels) {
    if (which->runs_here() && (which->build == active || active == build_with_fastest)) {
      return which;
    }
  }
  return &portable_kernel;
}

std::string_view byte_index::kernel_name(kernel which) { return which->name; }

byte_index::byte_index(std::size_t capacity)
    : capacity_((capacity + bits_per_word - 1) / bits_per_word * bits_per_word),
      line_feeds_(new_unset<std::uint64_t>(capacity_ / bits_per_word + 2)),
      tabs_(new_unset<std::uint64_t>(capacity_ / bits_per_word + 2)) {
  // An index not built yet covers nothing, and shows nothing past that.
  std::fill(line_feeds_.get(), line_feeds_.get() + 2, 0);
  std::fill(tabs_.get(), tabs_.get() + 2, 0);
}

void byte_index::build(const char* data, std::size_t size) {
  covered_ = std::min(size, capacity_);
  const std::size_t old_words = words_;
  words_ = (covered_ + bits_per_word - 1) / bits_per_word;
  active_builder.load(std::memory_order_relaxed)(data, words_, line_feeds_.get(), tabs_.get());
  // The last word may have read bytes behind the covered ones, and words
  // behind it may hold bits of an earlier block, or nothing set yet.
  const std::size_t tail = covered_ % bits_per_word;
  if (tail != 0) {
    const std::uint64_t keep = (std::uint64_t{1} << tail) - 1;
    line_feeds_.get()[words_ - 1] &= keep;
    tabs_.get()[words_ - 1] &= keep;
  }
  const std::size_t stale_end = std::max(old_words, words_ + 2);
  std::fill(line_feeds_.get() + words_, line_feeds_.get() + stale_end, 0);
  std::fill(tabs_.get() + words_, tabs_.get() + stale_end, 0);
}

}  // namespace haufzahl
