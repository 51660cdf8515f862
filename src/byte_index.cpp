// SPDX-License-Identifier: MIT
#include "byte_index.h"

#include <algorithm>
#include <array>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HAUFZAHL_X86 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define HAUFZAHL_NEON 1
#endif

namespace haufzahl {

namespace {

using index_builder = void (*)(const char* data, std::size_t words, std::uint64_t* line_feeds,
                               std::uint64_t* tabs);

// The plain loop, for machines without the vector units below.
void build_portable(const char* data, std::size_t words, std::uint64_t* line_feeds,
                    std::uint64_t* tabs) {
  for (std::size_t word = 0; word < words; ++word, data += byte_index::bits_per_word) {
    std::uint64_t lf = 0;
    std::uint64_t tab = 0;
    for (std::size_t bit = 0; bit < byte_index::bits_per_word; ++bit) {
      lf |= (data[bit] == '\n' ? std::uint64_t{1} : 0) << bit;
      tab |= (data[bit] == '\t' ? std::uint64_t{1} : 0) << bit;
    }
    line_feeds[word] = lf;
    tabs[word] = tab;
  }
}

#if defined(HAUFZAHL_X86)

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
      lf_bits |= mask16(chunk, lf) << (16 * part);
      tab_bits |= mask16(chunk, tab) << (16 * part);
    }
    line_feeds[word] = lf_bits;
    tabs[word] = tab_bits;
  }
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

// One compare a byte of the block into a mask register, where AVX2 takes
// a movemask and a shift for every 32 bytes.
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

#endif

#if defined(HAUFZAHL_NEON)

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

#endif

using kernel = byte_index::kernel;

constexpr std::array all_kernels{kernel::avx512, kernel::avx2, kernel::sse2, kernel::neon,
                                 kernel::portable};  // fastest first

bool machine_runs(kernel which) {
#if defined(HAUFZAHL_X86)
  // Needed when asked during static initialization, before libgcc has
  // looked at the CPU.
  __builtin_cpu_init();
  if (which == kernel::avx512) {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  if (which == kernel::avx2) {
    return __builtin_cpu_supports("avx2");
  }
  return which != kernel::neon;  // SSE2 or the plain loop: every x86-64 CPU has SSE2
#elif defined(HAUFZAHL_NEON)
  // NEON is part of ARMv8-A, which arm64 builds assume.
  return which == kernel::neon || which == kernel::portable;
#else
  return which == kernel::portable;
#endif
}

index_builder builder_of(kernel which) {
#if defined(HAUFZAHL_X86)
  if (which == kernel::avx512) {
    return build_avx512;
  }
  if (which == kernel::avx2) {
    return build_avx2;
  }
  if (which == kernel::sse2) {
    return build_sse2;
  }
#endif
#if defined(HAUFZAHL_NEON)
  if (which == kernel::neon) {
    return build_neon;
  }
#endif
  static_cast<void>(which);
  return build_portable;
}

kernel fastest_usable() {
  for (const kernel which : all_kernels) {
    if (machine_runs(which)) {
      return which;
    }
  }
  return kernel::portable;
}

void build_with_fastest(const char* data, std::size_t words, std::uint64_t* line_feeds,
                        std::uint64_t* tabs);

// The kernel build() calls. Until the first build() or use_kernel() it is
// build_with_fastest(), which asks the CPU once and puts the fastest kernel
// here: a build() costs one plain load, and no static needs a guard.
constinit std::atomic<index_builder> active_builder{build_with_fastest};

void build_with_fastest(const char* data, std::size_t words, std::uint64_t* line_feeds,
                        std::uint64_t* tabs) {
  const index_builder fastest = builder_of(fastest_usable());
  index_builder expected = build_with_fastest;
  // Unless use_kernel() has chosen one in the meantime.
  active_builder.compare_exchange_strong(expected, fastest, std::memory_order_relaxed);
  fastest(data, words, line_feeds, tabs);
}

}  // namespace

std::vector<byte_index::kernel> byte_index::usable_kernels() {
  std::vector<kernel> usable;
  for (const kernel which : all_kernels) {
    if (machine_runs(which)) {
      usable.push_back(which);
    }
  }
  return usable;
}

bool byte_index::use_kernel(kernel chosen) {
  if (!machine_runs(chosen)) {
    return false;
  }
  active_builder.store(builder_of(chosen), std::memory_order_relaxed);
  return true;
}

byte_index::kernel byte_index::active_kernel() {
  const index_builder active = active_builder.load(std::memory_order_relaxed);
  for (const kernel which : all_kernels) {
    if (machine_runs(which) && builder_of(which) == active) {
      return which;
    }
  }
  return fastest_usable();  // none built yet
}

std::string_view byte_index::kernel_name(kernel which) {
  switch (which) {
    case kernel::avx512:
      return "avx512";
    case kernel::avx2:
      return "avx2";
    case kernel::sse2:
      return "sse2";
    case kernel::neon:
      return "neon";
    case kernel::portable:
      return "portable";
  }
  return "unknown";
}

byte_index::byte_index(std::size_t capacity)
    : capacity_((capacity + bits_per_word - 1) / bits_per_word * bits_per_word),
      line_feeds_(new_unset<std::uint64_t>(capacity_ / bits_per_word + 2)),
      tabs_(new_unset<std::uint64_t>(capacity_ / bits_per_word + 2)) {}

void byte_index::build(const char* data, std::size_t size) {
  covered_ = std::min(size, capacity_);
  const std::size_t old_words = words_;
  words_ = (covered_ + bits_per_word - 1) / bits_per_word;
  active_builder.load(std::memory_order_relaxed)(data, words_, line_feeds_.get(), tabs_.get());
  // The last word may have read bytes behind the covered ones, and words
  // behind it may hold bits of an earlier block, or nothing set yet.
  const std::size_t tail = covered_ % bits_per_word;
  if (tail != 0) {
    const std::uint64_t keep = (std::uint64_t{1} << tail) - 1;
    line_feeds_.get()[words_ - 1] &= keep;
    tabs_.get()[words_ - 1] &= keep;
  }
  const std::size_t stale_end = std::max(old_words, words_ + 2);
  std::fill(line_feeds_.get() + words_, line_feeds_.get() + stale_end, 0);
  std::fill(tabs_.get() + words_, tabs_.get() + stale_end, 0);
}

}  // namespace haufzahl
