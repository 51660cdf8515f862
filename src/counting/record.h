// SPDX-License-Identifier: MIT
// The record a run becomes in the target, in one place: its separators and
// count, the one writer that puts its pieces in order, and where they lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan/padded_bytes.h"
#include "text/text_streams.h"

namespace haufzahl::record {

// A record is field 1, field_separator, field 2, field_separator,
// count_open, the count, count_close, the key and a line end, in the order
// put_record() writes them.
inline constexpr std::string_view field_separator = "\t\t";
inline constexpr std::string_view count_open = "(";
inline constexpr std::string_view count_close = ") ";
// What text_output ends every line with, so what follows a record's key.
inline constexpr std::string_view line_end = text_output::line_end;

// The count has at least min_count_digits digits, zeros in front.
inline constexpr std::size_t min_count_digits = 4;
inline constexpr std::size_t widest_count = 19;  // digits of the largest 64-bit count
// The least count that needs more than min_count_digits digits.
inline constexpr std::int64_t first_wide_count = [] {
  std::int64_t n = 1;
  for (std::size_t digit = 0; digit < min_count_digits; ++digit) {
    n *= 10;
  }
  return n;
}();

// The one writer of a record: hands its pieces to `put` in order, the fields
// (as written: without a LF) to put.field() and the punctuation to
// put.text(), and asks put.count() for the count and put.end_line() for the
// line end.
template <class Put>
constexpr void put_record(Put& put, std::string_view first, std::string_view second,
                          std::string_view key) {
  put.field(first);
  put.text(field_separator);
  put.field(second);
  put.text(field_separator);
  put.text(count_open);
  put.count();
  put.text(count_close);
  put.field(key);
  put.end_line();
}

// The bytes of punctuation in a record, as put_record() writes them.
inline constexpr std::size_t punctuation = [] {
  struct measure {
    std::size_t size = 0;
    constexpr void field(std::string_view /*piece*/) {}
    constexpr void text(std::string_view piece) { size += piece.size(); }
    constexpr void count() {}
    constexpr void end_line() {}
  } counted;
  put_record(counted, {}, {}, {});
  return counted.size;
}();
static_assert(punctuation == 7, "two pairs of TABs, the parentheses and a space");

// Where the pieces of a record lie, counted from its first byte: field 2
// behind field 1 and its separator, the key in front of the line end.
inline constexpr std::size_t second_offset(std::size_t first_size) {
  return first_size + field_separator.size();
}
inline constexpr std::size_t key_offset(std::size_t record_size, std::size_t key_size) {
  return record_size - line_end.size() - key_size;
}

// The decimal digits of 0 to 99, two by two.
inline constexpr std::string_view digit_pairs =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of digits of the count n.
inline std::size_t count_width(std::uint64_t n) {
  std::size_t width = min_count_digits;
  for (auto limit = static_cast<std::uint64_t>(first_wide_count);
       n >= limit && width < widest_count; limit *= 10) {
    ++width;
  }
  return width;
}

// Writes the digits of the count n at `out` and returns the end; two at a
// time, as nearly every count has four.
inline char* put_count(char* out, std::uint64_t n) {
  char* const end = out + count_width(n);
  char* digit = end;
  while (digit - out >= 2) {
    digit -= 2;
    std::memcpy(digit, digit_pairs.data() + 2 * (n % 100), 2);
    n /= 100;
  }
  if (digit != out) {
    *out = static_cast<char>('0' + n);
  }
  return end;
}

// Enough room for any 64-bit count in decimal.
using count_digits = std::array<char, widest_count>;

// The count n (at least 1) as a record shows it: 1 gives 0001, 10000 gives
// 10000. Points into `digits`.
inline std::string_view format_count(std::int64_t n, count_digits& digits) {
  char* const end = put_count(digits.data(), static_cast<std::uint64_t>(n));
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

inline std::string_view without_line_feed(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
  }
  return piece;
}

// The room a record of these pieces may take in the output buffer, with a
// count of any width and without its line end.
inline std::size_t room(std::string_view first, std::string_view second, std::string_view key) {
  return first.size() + second.size() + key.size() + widest_count + punctuation;
}

// The size of a record whose three pieces are `pieces` bytes together and
// whose count is n, line end and all, as lay_out() with fill_count() or
// fill_wide_count(), or write_record(), write it.
inline std::size_t size(std::size_t pieces, std::uint64_t n) {
  return pieces + punctuation + count_width(n) + line_end.size();
}

// Where lay_out() left a record's blank count and its key.
struct laid_out {
  char* count = nullptr;
  char* key = nullptr;
};

// Lays a record out as the next line of `out`, in its buffer, with
// min_count_digits blank bytes for the count, to be filled in with
// fill_count() or fill_wide_count(). The pieces must be followed by
// readable padding, as the reader's lines are. False, with nothing written,
// when the record does not fit into the buffer.
inline bool lay_out(text_output& out, std::string_view first, std::string_view second,
                    std::string_view key, laid_out& where) {
  char* const line = out.begin_line(room(first, second, key));
  if (line == nullptr) {
    return false;
  }
  // The fields go over in whole blocks; what a block copies past the end of
  // its field is overwritten by the piece behind it, or lies in the padding
  // that begin_line() allows.
  struct into_buffer {
    text_output& out;
    char* at;
    char* count_at = nullptr;
    void field(std::string_view piece) { at = copy_padded(at, piece.data(), piece.size()); }
    void text(std::string_view piece) {
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    void count() {
      count_at = at;
      at += min_count_digits;
    }
    void end_line() { out.end_line(at); }
  } put{out, line};
  put_record(put, first, second, key);
  where = {put.count_at, put.at - key.size()};
  return true;
}

// What a record holds between field 2 and the key, as put_record() writes
// it, with a blank count: the second separator, the count's opening, the
// blank and the count's close. In a block of 16 bytes, to be stored in one.
inline constexpr std::size_t blank_count_offset = field_separator.size() + count_open.size();
inline constexpr std::size_t between_second_and_key =
    blank_count_offset + min_count_digits + count_close.size();
inline constexpr std::array<char, vector_bytes> second_to_key = [] {
  std::array<char, vector_bytes> bytes{};
  std::size_t at = 0;
  for (const std::string_view piece :
       {field_separator, count_open, std::string_view("0000"), count_close}) {
    for (const char byte : piece) {
      bytes.at(at++) = byte;
    }
  }
  return bytes;
}();
static_assert(between_second_and_key <= vector_bytes, "one block holds what lies between");

// The record of a line's pieces at `line`, as lay_out_line() lays it out,
// with the digits `count` of min_count_digits bytes, its line and its key
// copied in blocks of `block` bytes, which hold them. Returns where the
// count lies and the key.
template <std::size_t block>
inline laid_out put_line_record_in_blocks(char* line, std::string_view first,
                                          std::string_view second, std::string_view key,
                                          const char* count) {
  static_assert(block <= scan_padding, "a block is copied past the end of a piece");
  std::memcpy(line, first.data(), block);
  line[first.size() + 1] = field_separator[1];
  char* const between = line + second_offset(first.size()) + second.size();
  std::memcpy(between, second_to_key.data(), second_to_key.size());
  char* const count_at = between + blank_count_offset;
  std::memcpy(count_at, count, min_count_digits);
  char* const key_at = between + between_second_and_key;
  std::memcpy(key_at, key.data(), block);
  std::memcpy(key_at + key.size(), line_end.data(), line_end.size());
  return {count_at, key_at};
}

// put_line_record_in_blocks() in blocks of 32 bytes where the pieces allow
// it, as most lines' do, and of 64 otherwise. Returns where the count lies
// and the key.
inline laid_out put_line_record(char* line, std::string_view first, std::string_view second,
                                std::string_view key, const char* count) {
  constexpr std::size_t half_block = 32;
  if (second_offset(first.size()) + second.size() <= half_block && key.size() <= half_block) {
    return put_line_record_in_blocks<half_block>(line, first, second, key, count);
  }
  return put_line_record_in_blocks<2 * half_block>(line, first, second, key, count);
}

// lay_out() for the pieces of a record as a reader cut them from one line
// that holds both separators: field 1 at the line's start, each piece two
// bytes behind the one before, and the line no longer than a block of 64
// bytes, which must be readable from its start and from the key's. Where
// the record is laid out it is the same: the line up to field 2's end goes
// over in one block, and only the skipped byte of the first separator
// becomes a TAB; one block of 16 bytes holds what lies between field 2
// and the key, and one more block the key. Most lines need blocks of only
// 32 bytes.
inline bool lay_out_line(text_output& out, std::string_view first, std::string_view second,
                         std::string_view key, laid_out& where) {
  char* const line = out.begin_line(room(first, second, key));
  if (line == nullptr) {
    return false;
  }
  where = put_line_record(line, first, second, key, second_to_key.data() + blank_count_offset);
  out.end_lines(where.key + key.size() + line_end.size());
  return true;
}

// The counts below first_wide_count as a record shows them, 0000 to 9999,
// so that a run's count is filled in with one load and one store.
using narrow_count = std::array<char, min_count_digits>;
inline constexpr auto narrow_counts = [] {
  std::array<narrow_count, first_wide_count> counts{};
  for (std::size_t n = 0; n < counts.size(); ++n) {
    std::size_t rest = n;
    for (std::size_t digit = min_count_digits; digit-- > 0; rest /= 10) {
      counts.at(n).at(digit) = static_cast<char>('0' + rest % 10);
    }
  }
  return counts;
}();

// Fills the blank count of a laid-out record with n, below first_wide_count.
inline void fill_count(char* blank, std::uint64_t n) {
  std::memcpy(blank, narrow_counts[n].data(), min_count_digits);
}

// Fills the blank count of the record laid out last in `out` with n, of any
// width, widening the record where n needs more than the blank.
inline void fill_wide_count(text_output& out, char* blank, std::uint64_t n) {
  const std::size_t width = count_width(n);
  if (width > min_count_digits) {
    out.widen_last_line(blank + min_count_digits, width - min_count_digits);
  }
  put_count(blank, n);
}

// Writes a whole record to `out` piece by piece, `count` being its digits:
// for a record kept apart from the output buffer, which may be larger.
inline void write_record(text_output& out, std::string_view first, std::string_view second,
                         std::string_view count, std::string_view key) {
  struct onto_stream {
    text_output& out;
    std::string_view digits;
    void field(std::string_view piece) { out.write_raw(piece); }
    void text(std::string_view piece) { out.write_raw(piece); }
    void count() { out.write_raw(digits); }
    // A line of no pieces: the line end as text_output writes it.
    void end_line() { out.write_line({}); }
  } put{out, count};
  put_record(put, first, second, key);
}

}  // namespace haufzahl::record
