// SPDX-License-Identifier: MIT
// The sandbox on Windows, which confines nothing: Windows has no way for a
// running process to give up opening files while keeping the ones it has
// open (a restricted token or an AppContainer is chosen when a process is
// started, before the tool knows its files). A run goes on unconfined, as
// it does on a Linux without seccomp.
#include "sandbox/sandbox.h"

namespace haufzahl {

bool confinement_built_in() { return false; }

bool confine_to_open_files() { return false; }

}  // namespace haufzahl
