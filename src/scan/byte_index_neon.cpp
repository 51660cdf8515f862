// SPDX-License-Identifier: MIT
// The byte index's NEON kernel, for ARM64.
#include "scan/byte_index_kernels.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace haufzahl {

namespace {

#if defined(__aarch64__) && defined(__ARM_NEON)

// NEON is part of ARMv8-A, which arm64 builds assume.
bool machine_runs_neon() { return true; }

// NEON has no movemask. Each byte of a comparison (0xff or 0) keeps the
// bit of its place in its group of eight, 1 to 128; then pairwise adds,
// which cannot carry as the bits differ, gather them: three rounds turn 64
// bytes into 8, byte i of which holds the bits of bytes 8i to 8i + 7. The
// line feeds and the TABs share the last round.
uint8x16_t pairs_of_places(uint8x16_t first, uint8x16_t second, uint8x16_t byte,
                           uint8x16_t places) {
  return vpaddq_u8(vandq_u8(vceqq_u8(first, byte), places),
                   vandq_u8(vceqq_u8(second, byte), places));
}

void build_neon(const char* data, std::size_t words, std::uint64_t* line_feeds,
                std::uint64_t* tabs) {
  const uint8x16_t lf = vdupq_n_u8('\n');
  const uint8x16_t tab = vdupq_n_u8('\t');
  constexpr std::array<std::uint8_t, 16> place_values{1, 2, 4, 8, 16, 32, 64, 128,
                                                      1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t places = vld1q_u8(place_values.data());
  for (std::size_t word = 0; word < words; ++word, data += byte_index::bits_per_word) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    const uint8x16_t a = vld1q_u8(bytes);
    const uint8x16_t b = vld1q_u8(bytes + 16);
    const uint8x16_t c = vld1q_u8(bytes + 32);
    const uint8x16_t d = vld1q_u8(bytes + 48);
    const uint8x16_t lf_quads =
        vpaddq_u8(pairs_of_places(a, b, lf, places), pairs_of_places(c, d, lf, places));
    const uint8x16_t tab_quads =
        vpaddq_u8(pairs_of_places(a, b, tab, places), pairs_of_places(c, d, tab, places));
    const uint64x2_t both = vreinterpretq_u64_u8(vpaddq_u8(lf_quads, tab_quads));
    line_feeds[word] = vgetq_lane_u64(both, 0);
    tabs[word] = vgetq_lane_u64(both, 1);
  }
}

#else

bool machine_runs_neon() { return false; }
constexpr index_builder build_neon = nullptr;

#endif

}  // namespace

constinit const index_kernel neon_kernel{"neon", machine_runs_neon, build_neon};

}  // namespace haufzahl
