// SPDX-License-Identifier: MIT
// How the threads of a count allocate: from one heap that they share, which
// also holds the buffers of the block slots.
#pragma once

namespace haufzahl {

// Has the C library serve every thread from one heap, buffers of a block
// slot included, for the rest of the process.
void share_heap_among_threads();

}  // namespace haufzahl
