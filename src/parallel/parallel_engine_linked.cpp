// SPDX-License-Identifier: MIT
// The parallel engine linked into the program: the Windows tool's, which is
// one static file, and the unit tests'.
#include "parallel/parallel_engine.h"

namespace haufzahl {

const parallel_engine* find_parallel_engine() { return &HAUFZAHL_PARALLEL_ENTRY; }

}  // namespace haufzahl
