// SPDX-License-Identifier: MIT
#include "system/memory_limit.h"

namespace haufzahl {

// Windows has neither resource limits nor control groups. A job object's
// memory limit is the like there; it is not read, and a buffer grows until
// an allocation fails.
std::uint64_t process_memory_room() { return no_memory_limit; }

}  // namespace haufzahl
