// SPDX-License-Identifier: MIT
// Preloaded into the programs that the tests run under qemu-user, so that
// the emulator switches to code for several threads before a program
// starts its first thread, not while it does.
//
// qemu-user 7.2 (Debian 12's) switches when a process starts its first
// thread: it queues a flush of all translated code on the thread that
// started it, which clears every thread's jump cache when that thread next
// stops between two blocks of code. A thread that ends frees its jump
// cache before it leaves the emulator's list of threads, and the flush
// does not wait for it. Where the first thread the tool starts has counted
// the whole source and ends just as the flush runs (its starter was kept
// off the CPU in between, as on a loaded machine), the flush clears 32 KiB
// of freed heap, and the emulator's C library aborts in a later malloc()
// or free() ("free(): corrupted unsorted chunks"). A shared mapping makes
// qemu switch too, and made here, before the program runs, its flush finds
// one thread. Later threads cause no flush, and the program under test
// runs as before.
#include <sys/mman.h>

#include <cstddef>

namespace {

[[gnu::constructor]] void switch_to_threaded_code() {
  constexpr std::size_t page = 4096;
  void* const mapping = ::mmap(nullptr, page, PROT_READ, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapping != MAP_FAILED) {
    ::munmap(mapping, page);
  }
}

}  // namespace
