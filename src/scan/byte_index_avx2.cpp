// SPDX-License-Identifier: MIT
// The byte index's AVX2 kernel, for the x86-64 CPUs that have AVX2. Only
// the functions marked with the target attribute use its instructions, so
// the rest of the program runs on any x86-64 CPU.
#include "scan/byte_index_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace haufzahl {

namespace {

#if defined(__x86_64__) || defined(__i386__)

bool machine_runs_avx2() {
  // Needed when asked during static initialization, before libgcc has
  // looked at the CPU.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) std::uint64_t mask32(__m256i chunk, __m256i byte) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, byte)));
}

__attribute__((target("avx2"))) void build_avx2(const char* data, std::size_t words,
                                                std::uint64_t* line_feeds, std::uint64_t* tabs) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i tab = _mm256_set1_epi8('\t');
  for (std::size_t word = 0; word < words; ++word, data += byte_index::bits_per_word) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    line_feeds[word] = mask32(low, lf) | (mask32(high, lf) << 32U);
    tabs[word] = mask32(low, tab) | (mask32(high, tab) << 32U);
  }
}

#else

bool machine_runs_avx2() { return false; }
constexpr index_builder build_avx2 = nullptr;

#endif

}  // namespace

constinit const index_kernel avx2_kernel{"avx2", machine_runs_avx2, build_avx2};

}  // namespace haufzahl
