// SPDX-License-Identifier: MIT
// The byte index's AVX-512 kernel, for the x86-64 CPUs that have AVX-512 F
// and BW: one compare a byte of the block into a mask register, where AVX2
// takes a movemask and a shift for every 32 bytes. Only the function marked
// with the target attribute uses its instructions.
#include "scan/byte_index_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace haufzahl {

namespace {

#if defined(__x86_64__) || defined(__i386__)

bool machine_runs_avx512() {
  // Needed when asked during static initialization, before libgcc has
  // looked at the CPU.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

__attribute__((target("avx512f,avx512bw"))) void build_avx512(const char* data, std::size_t words,
                                                              std::uint64_t* line_feeds,
                                                              std::uint64_t* tabs) {
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i tab = _mm512_set1_epi8('\t');
  for (std::size_t word = 0; word < words; ++word, data += byte_index::bits_per_word) {
    const __m512i chunk = _mm512_loadu_si512(data);
    line_feeds[word] = _mm512_cmpeq_epi8_mask(chunk, lf);
    tabs[word] = _mm512_cmpeq_epi8_mask(chunk, tab);
  }
}

#else

bool machine_runs_avx512() { return false; }
constexpr index_builder build_avx512 = nullptr;

#endif

}  // namespace

constinit const index_kernel avx512_kernel{"avx512", machine_runs_avx512, build_avx512};

}  // namespace haufzahl
