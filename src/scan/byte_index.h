// SPDX-License-Identifier: MIT
// Marks where the line feeds and TABs of a block of text lie, one bit a
// byte, so that finding the next one is a bit scan instead of a byte scan.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "scan/byte_scan.h"
#include "system/heap_bytes.h"

namespace haufzahl {

struct index_kernel;

class byte_index {
 public:
  static constexpr std::size_t bits_per_word = 64;
  static_assert(bits_per_word - 1 <= scan_padding, "build() reads up to a word past its bytes");

  // A way build() can find the bytes: a row of the table in
  // byte_index_kernels.h (AVX-512 (F and BW), AVX2 or SSE2 on x86-64, NEON
  // on ARM64, a plain loop).
  using kernel = const index_kernel*;

  // The kernels this machine can run, fastest first. The first is the one
  // every index uses unless use_kernel() chose another.
  [[nodiscard]] static std::vector<kernel> usable_kernels();

  // Makes every index of the process build with `chosen` from the next
  // build() on, so that tests can check each kernel on one machine. A
  // build() under way on another thread ends with the kernel it began
  // with. False, with nothing changed, when this machine cannot run it.
  static bool use_kernel(kernel chosen);

  [[nodiscard]] static std::string_view kernel_name(kernel which);

  // The kernel the next build() uses.
  [[nodiscard]] static kernel active_kernel();

  // An index that can cover up to `capacity` bytes.
  explicit byte_index(std::size_t capacity);

  // Indexes the first min(size, capacity) bytes at `data`. Reads up to 63
  // bytes past them, which must be readable.
  void build(const char* data, std::size_t size);

  // How many bytes from the start the index can cover.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // How many bytes from the start the index covers.
  [[nodiscard]] std::size_t covered() const { return covered_; }

  // The offset of the first LF at or behind `from` among the covered bytes,
  // in `at`; false when there is none.
  bool next_line_feed(std::size_t from, std::size_t& at) const {
    // A line is nearly always shorter than a word, so its LF lies among the
    // 64 bytes from its start: one window and a count of trailing zeros,
    // with no branch on where a word of the index ends.
    if (from < covered_) {
      const std::uint64_t ahead = window(line_feeds_.get(), from);
      if (ahead != 0) [[likely]] {
        at = from + static_cast<std::size_t>(__builtin_ctzll(ahead));
        return true;
      }
    }
    at = next(line_feeds_.get(), from, covered_);
    return at < covered_;
  }

  // The TABs among the 64 bytes from `from` on, bit i for byte from + i;
  // bytes past covered() show none.
  [[nodiscard]] std::uint64_t tabs_at(std::size_t from) const { return window(tabs_.get(), from); }

  // The offset of the first TAB in [from, limit), limit <= covered(), or
  // `limit` when there is none.
  [[nodiscard]] std::size_t next_tab(std::size_t from, std::size_t limit) const {
    return next(tabs_.get(), from, limit);
  }

  // The words of LF bits and of TAB bits, for a walk that keeps them in
  // registers and reads them with near().
  [[nodiscard]] const std::uint64_t* line_feed_words() const { return line_feeds_.get(); }
  [[nodiscard]] const std::uint64_t* tab_words() const { return tabs_.get(); }

  // How many bytes near() shows: a word loaded from the byte of the bits
  // that holds from's bit, less the up to 7 bits in front of from's.
  static constexpr std::size_t near_bytes = bits_per_word - 7;

  // The bits of the bytes from `from` on, bit i for byte from + i, of
  // line_feed_words() or tab_words(); `from` <= covered(), and bytes past
  // covered() show none. Only the first near_bytes bits are sure to be
  // the bytes'; those above may be zeros where the bytes have a bit. One
  // load and one shift, on the chain from one line's start to the next,
  // where window() takes two of each.
  static std::uint64_t near(const std::uint64_t* words, std::size_t from) {
    static_assert(std::endian::native == std::endian::little,
                  "the bytes of a word hold its bits from the lowest up");
    std::uint64_t bits = 0;
    std::memcpy(&bits, reinterpret_cast<const unsigned char*>(words) + from / 8, sizeof bits);
    return bits >> (from % 8);
  }

 private:
  // The bits of the 64 bytes from `from` on, `from` <= covered(); the
  // spare zero words show none past covered().
  static std::uint64_t window(const std::uint64_t* bits, std::size_t from) {
    const std::size_t word = from / bits_per_word;
    const std::size_t shift = from % bits_per_word;
    // Shifted in two steps, so that a shift of 0 needs no branch.
    return (bits[word] >> shift) | ((bits[word + 1] << 1U) << (bits_per_word - 1 - shift));
  }

  static std::size_t next(const std::uint64_t* bits, std::size_t from, std::size_t limit) {
    std::size_t word = from / bits_per_word;
    const std::size_t last_word = (limit + bits_per_word - 1) / bits_per_word;
    if (word >= last_word) {
      return limit;
    }
    std::uint64_t found = bits[word] & (~std::uint64_t{0} << (from % bits_per_word));
    while (found == 0) {
      if (++word >= last_word) {
        return limit;
      }
      found = bits[word];
    }
    const std::size_t at = word * bits_per_word + static_cast<std::size_t>(__builtin_ctzll(found));
    return at < limit ? at : limit;
  }

  std::size_t capacity_;
  std::size_t covered_ = 0;
  std::size_t words_ = 0;  // the words that hold covered bytes
  // Left unset until build() writes them, so that a small source touches
  // only the words it needs; each with two spare zero words, for window().
  heap_block<std::uint64_t> line_feeds_;
  heap_block<std::uint64_t> tabs_;
};

}  // namespace haufzahl
