// SPDX-License-Identifier: MIT
// The parallel module's copy of the memory limit, read as the module is
// loaded: the module links copies of its own of the units it needs, and it
// is loaded before the sandbox goes on, after which the files that the
// limit comes from could no longer be opened.

#include "memory_limit.h"

namespace haufzahl {
namespace {

[[maybe_unused]] const bool memory_limit_read = (read_memory_limit(), true);

}  // namespace
}  // namespace haufzahl
