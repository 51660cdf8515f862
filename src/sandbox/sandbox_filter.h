// SPDX-License-Identifier: MIT
// What the sandbox's filter maker and the tool that loads the filter agree on.
#pragma once

#include <cstdint>

namespace haufzahl {

// Stands in the generated filter for the id of the process that loads it, which
// only the running tool knows; above the largest process id Linux gives.
inline constexpr std::uint32_t filter_process_placeholder = 0x3ffffff1U;

}  // namespace haufzahl
