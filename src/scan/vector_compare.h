// SPDX-License-Identifier: MIT
// The vector unit that the compares of padded byte strings use, chosen when
// compiling: SSE2 on x86-64, NEON on ARM64, none elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define HAUFZAHL_VECTOR_COMPARE 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define HAUFZAHL_VECTOR_COMPARE 1
#endif

namespace haufzahl {

// The bytes that one vector load, store or compare moves.
inline constexpr std::size_t vector_bytes = 16;

#if defined(__SSE2__)

// SSE2's movemask: bit i of the mask for byte i of the 16.
struct vector_compare {
  using mask = unsigned;
  static constexpr mask all_equal = 0xffffU;

  // 17 to 32 bytes, as typical keys are, in one step: the first and the
  // last 16, which overlap, with one branch on the outcome (as likely one
  // way as the other in a run counter) instead of a loop that may leave
  // after the first 16.
  static constexpr bool overlapping_pair = true;

  static mask equal_bytes(const char* x, const char* y) {
    return static_cast<mask>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)))));
  }

  // The bits of the first `size` bytes, size < 16.
  static mask first_bytes(std::size_t size) { return (1U << size) - 1; }
};

#elif defined(__aarch64__) && defined(__ARM_NEON)

// In place of a movemask: shifting each 16-bit lane of the comparison
// right by 4 and narrowing it to 8 bits keeps 4 bits of each byte, so byte
// i of the 16 is bits 4i to 4i + 3 of one 64-bit mask.
struct vector_compare {
  using mask = std::uint64_t;
  static constexpr mask all_equal = ~mask{0};

  // Keys of 17 to 32 bytes go through the loop, as no ARM64 machine has
  // measured the overlapping pair.
  static constexpr bool overlapping_pair = false;

  static mask equal_bytes(const char* x, const char* y) {
    const uint8x16_t equal = vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(x)),
                                      vld1q_u8(reinterpret_cast<const std::uint8_t*>(y)));
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(equal), 4)), 0);
  }

  // The bits of the first `size` bytes, size < 16.
  static mask first_bytes(std::size_t size) { return (mask{1} << (4 * size)) - 1; }
};

#endif

}  // namespace haufzahl
