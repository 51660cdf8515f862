// Finds a byte in memory, fast for the short ranges that fields and lines are.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace haufzahl {

// How many bytes the scans may read behind the end of their range; the
// buffers they search keep that much readable padding.
inline constexpr std::size_t scan_padding = 64;

// The first `byte` in [first, last), or `last` when there is none. The first
// 32 bytes are checked in registers, the rest by memchr, whose set-up costs
// more than most fields are long.
inline const char* find_byte(const char* first, const char* last, char byte) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  for (int round = 0; round < 2; ++round) {
    if (first >= last) {
      return last;
    }
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    if (hits != 0) {
      const char* hit = first + __builtin_ctz(hits);
      return hit < last ? hit : last;
    }
    first += sizeof(__m128i);
  }
  if (first >= last) {
    return last;
  }
#endif
  const void* hit = std::memchr(first, byte, static_cast<std::size_t>(last - first));
  return hit == nullptr ? last : static_cast<const char*>(hit);
}

}  // namespace haufzahl
