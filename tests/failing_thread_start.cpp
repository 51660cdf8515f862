// SPDX-License-Identifier: MIT
// Preloaded into the tool by the end-to-end tests: from the call that
// HAUFZAHL_TEST_FAILING_THREAD names (1 for the first) on, pthread_create
// fails with EAGAIN, as it does where a limit on processes or on memory
// leaves no room for one more thread.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using create_call = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Read when the module is loaded, before the tool confines itself.
const long failing_from = [] {
  const char* value = std::getenv("HAUFZAHL_TEST_FAILING_THREAD");  // NOLINT(concurrency-mt-unsafe)
  return value == nullptr ? 0L : std::strtol(value, nullptr, 10);
}();
const auto real_create = reinterpret_cast<create_call>(::dlsym(RTLD_NEXT, "pthread_create"));
std::atomic<long> calls{0};

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  if (failing_from > 0 && calls.fetch_add(1) + 1 >= failing_from) {
    return EAGAIN;
  }
  return real_create(thread, attributes, start, argument);
}
