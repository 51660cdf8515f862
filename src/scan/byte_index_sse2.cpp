// SPDX-License-Identifier: MIT
// The byte index's SSE2 kernel, which every x86-64 CPU can run.
#include "scan/byte_index_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace haufzahl {

namespace {

#if defined(__x86_64__) || defined(__i386__)

// Marks line feeds and tabs 64 bytes at a time, joining four 16-byte compares into one word of
// each bitmap; the kernel object hands the loop and its machine check to the table.
bool machine_runs_sse2() { return true; }

// Returns 64 bits because the caller shifts the mask by up to 48, too far for an int.
std::uint64_t mask16(__m128i chunk, __m128i byte) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, byte)));
}

void build_sse2(const char* data, std::size_t words, std::uint64_t* line_feeds,
                std::uint64_t* tabs) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  for (std::size_t word = 0; word < words; ++word, data += byte_index::bits_per_word) {
    std::uint64_t lf_bits = 0;
    std::uint64_t tab_bits = 0;
    for (unsigned part = 0; part < 4; ++part) {
      const __m128i chunk =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + std::size_t{16} * part));
      // Byte 5 of part 3 is byte 53 of the block, so its bit 5 moves up 48 to bit 53.
      lf_bits |= mask16(chunk, lf) << (16 * part);
      tab_bits |= mask16(chunk, tab) << (16 * part);
    }
    line_feeds[word] = lf_bits;
    tabs[word] = tab_bits;
  }
}

#else

bool machine_runs_sse2() { return false; }
// Keeps sse2_kernel defined on other machines, as the kernel table takes its address everywhere.
constexpr index_builder build_sse2 = nullptr;

#endif

}  // namespace

constinit const index_kernel sse2_kernel{"sse2", machine_runs_sse2, build_sse2};

}  // namespace haufzahl
