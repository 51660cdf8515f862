// SPDX-License-Identifier: MIT
// Which sanitizers this unit is built with, told the way g++ (__SANITIZE_*)
// and clang (__has_feature) each tell it.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define HAUFZAHL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HAUFZAHL_THREAD_SANITIZER 1
#endif
#endif

// AddressSanitizer, ThreadSanitizer or MemorySanitizer: a runtime of its
// own that runs beside the program's code.
#if defined(HAUFZAHL_THREAD_SANITIZER) || defined(__SANITIZE_ADDRESS__)
#define HAUFZAHL_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define HAUFZAHL_SANITIZER_RUNTIME 1
#endif
#endif
