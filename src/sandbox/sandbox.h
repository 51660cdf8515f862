// SPDX-License-Identifier: MIT
// Confines the process once its files are open: from then on a run needs
// nothing but reading and writing them, memory, and its own threads.
#pragma once

namespace haufzahl {

// Whether this build confines itself. The sanitizers' runtimes need calls
// that the filter refuses (the leak checker stops the threads with ptrace,
// reports open /proc files), so their builds run unconfined.
bool confinement_built_in();

// Installs a seccomp filter on this thread and every thread started after
// it, with no_new_privs set. What stays allowed: read, pread, write and
// close on descriptors, the fstat call itself (not newfstatat or statx,
// which can name any path), memory (but no executable mappings), the
// threads of the parallel engine (threads only, no processes), waiting,
// signals to the process itself, and ending. Everything else, opening,
// creating, deleting, renaming or examining files, starting programs,
// sockets and signals to other processes among it, fails with EPERM.
//
// Returns false, and changes nothing, where Linux has no seccomp or
// refuses the filter, and in builds without confinement: a run then goes
// on unconfined, as before.
bool confine_to_open_files();

}  // namespace haufzahl
