// SPDX-License-Identifier: MIT
// Chooses how a source is counted: on the calling thread, or in blocks on
// several threads, and how many.
#pragma once

#include <cstddef>

#include "byte_source.h"

namespace haufzahl {

// The most threads a run uses, whatever it is asked for.
inline constexpr std::size_t max_threads = 64;

// The threads a run uses by default: one for each CPU the process may run
// on, but no more than counting gains from.
std::size_t default_threads();

// The thread count `value` asks for, a whole number from 1 to max_threads;
// any other value (none, empty, 0, negative, text, too large) gives
// `fallback`.
std::size_t threads_asked(const char* value, std::size_t fallback);

// Counts the source `fd` into `sink` and flushes it, with `threads`
// threads. One thread, and a source too small to share out, are counted
// on the calling thread, and no thread is started.
void count_descriptor(int fd, byte_sink sink, std::size_t threads);

}  // namespace haufzahl
