// SPDX-License-Identifier: MIT
// The parallel counter as the engine reaches it: a table of its functions.
// On Linux it lives in a module of its own (haufzahl-parallel.so) with
// oneTBB behind it, which the tool loads only for a run on several threads,
// so that a run on one thread never loads the thread library; on Windows,
// and in the unit tests, it is linked in.
#pragma once

#include <cstddef>

#include "parallel/parallel_counter.h"
#include "system/byte_streams.h"

namespace haufzahl {

struct parallel_engine {
  void (*prepare)(std::size_t threads);
  void (*count_in_order)(const byte_source& source, byte_sink sink,
                         const parallel_settings& settings);
  void (*count_at_offsets)(const byte_source_at& source, byte_sink sink,
                           const parallel_settings& settings);
};

// The parallel engine, loaded at the first call where it is a module; null
// where it cannot be had, and the run then counts on the calling thread.
// parallel_engine_linked.cpp and parallel_engine_loaded.cpp define it.
const parallel_engine* find_parallel_engine();

// The table itself, the one symbol that the module exports. Its name
// (HAUFZAHL_PARALLEL_ENTRY, set by the build) carries the project's
// version, so a module of another version is not taken for this one.
extern "C" const parallel_engine HAUFZAHL_PARALLEL_ENTRY;

}  // namespace haufzahl
