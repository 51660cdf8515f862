// SPDX-License-Identifier: MIT
// Reads the start of a pipe or a device ahead, as its size shows only by
// reading it, and hands those bytes out again in front of the rest.
#pragma once

#include <cstddef>
#include <string>

#include "system/byte_streams.h"

namespace haufzahl {

// Reads up to `limit` bytes from `source` into `prefix`; true when the
// source ended or a 0x1A came within them, so that nothing more is read.
bool read_prefix(const byte_source& source, std::string& prefix, std::size_t limit);

// Hands out `prefix`, then what `rest` gives.
byte_source prefixed(std::string prefix, byte_source rest);

}  // namespace haufzahl
