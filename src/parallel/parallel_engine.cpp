// SPDX-License-Identifier: MIT
#include "parallel/parallel_engine.h"

#include <utility>

namespace haufzahl {

// The initializer is positional, so the entries keep the order of the struct's fields. The lambdas
// capture nothing, which is what lets them convert to plain function pointers.
extern "C" const parallel_engine HAUFZAHL_PARALLEL_ENTRY{
    &prepare_parallel_counting,
    [](const byte_source& source, byte_sink sink, const parallel_settings& settings) {
      count_blocks_in_order(source, std::move(sink), settings);
    },
    [](const byte_source_at& source, byte_sink sink, const parallel_settings& settings) {
      count_blocks_at_offsets(source, std::move(sink), settings);
    }};

}  // namespace haufzahl
