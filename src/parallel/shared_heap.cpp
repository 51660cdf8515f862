// SPDX-License-Identifier: MIT
#include "parallel/shared_heap.h"

#include <cstddef>

#include "parallel/parallel_counter.h"
#include "system/platform.h"

namespace haufzahl {

namespace {

// More than any buffer of a block slot holds with the default settings,
// padding and all. (glibc takes no more than 32 MiB.)
constexpr std::size_t largest_slot_buffer = std::size_t{1} << 20U;
static_assert(parallel_settings{}.block_size < largest_slot_buffer / 2 &&
                  parallel_settings{}.block_output_buffer < largest_slot_buffer / 2,
              "the slots' buffers stay well below it");

}  // namespace

void share_heap_among_threads() {
  // glibc gives each thread that allocates a heap of its own, 64 MiB of
  // address space each: with 15 threads, more than a GiB, which a limit on
  // the address space would take from the lines. The threads allocate
  // next to nothing once their buffers are made, so they share one heap.
  platform::share_one_heap();
  // The slots' buffers, of a few hundred KiB each, would each be mapped on
  // their own, and unmapping one when the count is done interrupts every
  // CPU a thread of the process ran on. Freed into the heap, they go back
  // in one piece.
  platform::keep_buffers_in_heap(largest_slot_buffer);
}

}  // namespace haufzahl
