// SPDX-License-Identifier: MIT
#include "counting/run_counter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "counting/block_runs.h"
#include "scan/byte_index.h"
#include "scan/byte_index_kernels.h"
#include "text/dos_text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace haufzahl {

namespace {

// Notes nothing: the plain count.
struct no_extents {
  void opened(const run_start& /*start*/) {}
  void closed(const open_run& /*run*/, const text_output& /*out*/) {}
  void closed_within(std::int64_t /*runs*/) {}
  void done(const open_run& /*run*/, const text_output& /*out*/) {}
};

// Where the runs of a source's lines go: the open run, the output its
// records are laid out in, and the extents noted of them.
template <class Extents>
struct run_sink {
  open_run run;
  text_output& out;
  Extents& extents;

  // Opens a run of `count` lines so far, the first with these fields.
  template <class GiveUp>
  void open(const line_fields& fields, std::int64_t count, GiveUp&& give_up) {
    begin_run(run, noted_start(fields, count), out, give_up);
  }

  // open() for a short line with its marks, as the windows take it, and
  // its fields. Where the line holds both separators, as nearly every line
  // does, the record is laid out from the line as it lies.
  void open_marked(std::string_view line, const line_fields& fields, std::int64_t count) {
    const run_start start = noted_start(fields, count);
    if (fields.key.data() <= line.data() + line.size()) [[likely]] {
      begin_run(run, start, out, cannot_give_up, record::lay_out_line);
      return;
    }
    begin_run(run, start, out, cannot_give_up);
  }

  void close() {
    end_run(run, out);
    extents.closed(run, out);
  }

  // The step of a line the windows do not take: it continues the open
  // run, or closes it and opens the next.
  template <class GiveUp>
  void take(const line_fields& fields, GiveUp&& give_up) {
    if (continues_run(run, fields.key)) {
      ++run.count;
      return;
    }
    close();
    open(fields, 1, give_up);
  }

  // The start of a run of `count` lines so far, the first with these
  // fields, as the extents have noted it.
  run_start noted_start(const line_fields& fields, std::int64_t count) {
    run_start start = line_start(fields.first, fields.second, fields.key);
    start.count = count;
    extents.opened(start);
    return start;
  }
};

// The lines of a window: the walk without a branch on the runs looks at
// this many lines before it lays out their records, and the list of the
// runs they open lives on the stack.
constexpr std::size_t window_lines = 1024;

// A line of a window that opens a run, as the walk took it, and its number
// in the window. Its fields are cut again, the same way, when its record
// is laid out: that is cheaper than noting them for every line.
struct run_entry {
  char* start;  // the line as it lies, its CR LF not read as LF yet
  std::size_t size;
  std::uint64_t marks;
  std::size_t number;

  [[nodiscard]] std::string_view line() const { return {start, size}; }
  // The line as a reader hands it out, with a LF where it reads one.
  [[nodiscard]] std::string_view line_read() const {
    start[size - 1] = line_feed;
    return line();
  }
};
// One more than the lines, for the entry behind the last, whose number is
// the window's end.
using run_entries = std::array<run_entry, window_lines + 1>;

// A line's key as the walk compares it, the line lying as it was read,
// with the CR of a CR LF left where the LF is read: where the key starts,
// the size of its piece, the key without the LF where it reaches the end
// of the line, and its shape, the piece's size and the key's as cut in one
// word. Two keys are equal where their shapes and their pieces are.
struct walked_key {
  const char* data;
  std::size_t piece;
  std::size_t shape;

  static walked_key of(std::string_view line, std::string_view key) {
    static_assert(byte_index::near_bytes < 64, "a shape holds both sizes");
    // The bytes in front of the line's LF from the key's start on; where
    // the key starts at the LF or behind it, that wraps around, and the
    // empty key's piece is empty.
    const auto in_front_of_line_feed =
        static_cast<std::size_t>(line.data() + line.size() - 1 - key.data());
    const std::size_t piece = std::min(key.size(), in_front_of_line_feed);
    return {key.data(), piece, key.size() << 6U | piece};
  }
};

// Whether the keys a and b are equal, where no vector unit wider than 16
// bytes is known.
inline bool same_walked_keys(const walked_key& a, const walked_key& b) {
  return a.shape == b.shape && same_padded(a.data, b.data, a.piece);
}

// The keys of a walk's lines, each compared with the one before.
class padded_keys {
 public:
  explicit padded_keys(const walked_key& first) : previous_(first) {}

  // Whether `key` differs from the key before it, which it then becomes.
  bool differs(const walked_key& key) {
    const bool same = same_walked_keys(key, previous_);
    previous_ = key;
    return !same;
  }

 private:
  walked_key previous_;
};

// Reads up to window_lines lines that the index holds, and lists the ones
// that open a run: each line's key is compared with the line's before, so
// that no comparison waits for the one before it, and each line is noted
// in the list, which moves on only where the key differs. The list is
// `runs` long, and the number of the entry behind it is the lines read,
// which it returns.
template <class Keys, class Extents>
[[gnu::always_inline]] inline std::size_t walk_lines(line_buffer& input,
                                                     const run_sink<Extents>& sink,
                                                     run_entries& entries, std::size_t& runs) {
  line_buffer::short_lines lines(input);
  char* start = nullptr;
  std::size_t size = 0;
  std::uint64_t marks = 0;
  runs = 0;
  if (!lines.next_line_as_it_lies(start, size, marks)) {
    return 0;
  }
  entries[0] = {start, size, marks, 0};
  // The open run's key is compared as a reader cuts it.
  const std::string_view first_key = cut_marked(entries[0].line_read(), marks).key;
  Keys keys(walked_key::of({start, size}, first_key));
  // The entry the next line is noted in, a local that stays in a register.
  run_entry* next = entries.data() + (continues_run(sink.run, first_key) ? 0 : 1);
  std::size_t line = 1;
  for (; line < window_lines && lines.next_line_as_it_lies(start, size, marks); ++line) {
    const std::string_view text{start, size};
    const walked_key key = walked_key::of(text, cut_marked(text, marks).key);
    *next = {start, size, marks, line};
    next += keys.differs(key) ? 1 : 0;
  }
  next->number = line;
  runs = static_cast<std::size_t>(next - entries.data());
  return line;
}

// Lays out the records of the runs that entries [from, to) open, each
// closed already, its count being the gap to the entry behind it, which is
// below a window's lines. They go straight into the output buffer, as
// begin_line() would give them room; an entry whose line lacks a
// separator, and any that finds the buffer full, goes the way of a run
// that opens and closes.
template <class Extents>
[[gnu::always_inline]] inline void lay_out_closed_runs(run_sink<Extents>& sink,
                                                       const run_entries& entries, std::size_t from,
                                                       std::size_t to) {
  static_assert(window_lines < record::first_wide_count, "a window's counts fit the blank");
  while (from < to) {
    // Where the next record goes; each is given room below.
    char* at = sink.out.begin_line(0);
    std::size_t next = from;
    if (at != nullptr) {
      const char* const room_end = sink.out.room_end();
      for (; next < to; ++next) {
        const run_entry& entry = entries[next];
        const line_fields fields = cut_marked(entry.line(), entry.marks);
        const std::string_view key =
            fields.key.substr(0, walked_key::of(entry.line(), fields.key).piece);
        // Where the key starts at the line's end or behind it, another
        // field holds the LF; where the record does not fit, the buffer
        // is flushed, as begin_line() does. The line holds the pieces, so
        // the record's own room is asked only near the buffer's end.
        const auto left = static_cast<std::size_t>(room_end - at);
        const auto fits = [&](std::string_view first, std::string_view second,
                              std::string_view third) {
          return left >= record::room(first, second, third) + record::line_end.size();
        };
        if (fields.key.data() >= entry.start + entry.size ||
            (!fits(entry.line(), {}, {}) && !fits(fields.first, fields.second, key))) [[unlikely]] {
          break;
        }
        const std::size_t count = entries[next + 1].number - entry.number;
        const record::laid_out where = record::put_line_record(at, fields.first, fields.second, key,
                                                               record::narrow_counts[count].data());
        at = where.key + key.size() + record::line_end.size();
      }
      sink.out.end_lines(at);
      sink.extents.closed_within(static_cast<std::int64_t>(next - from));
    }
    if (next < to) {
      const run_entry& entry = entries[next];
      const std::string_view line = entry.line_read();
      sink.open_marked(line, cut_marked(line, entry.marks),
                       static_cast<std::int64_t>(entries[next + 1].number - entry.number));
      sink.close();
      ++next;
    }
    from = next;
  }
}

// The second pass of the walk: the window's first lines, before the first
// entry, continue the open run, and each entry closes the run before it and
// opens one as long as the gap to the next. The last stays open. The
// lines lie where the next window needs them, so no buffer is given up.
template <class Extents>
[[gnu::always_inline]] inline void lay_out_runs(run_sink<Extents>& sink, const run_entries& entries,
                                                std::size_t runs, std::size_t lines) {
  const std::size_t continuing = runs == 0 ? lines : entries[0].number;
  sink.run.count += static_cast<std::int64_t>(continuing);
  if (runs == 0) {
    return;
  }
  sink.close();
  lay_out_closed_runs(sink, entries, 0, runs - 1);
  const run_entry& last = entries[runs - 1];
  const std::string_view line = last.line_read();
  sink.open_marked(line, cut_marked(line, last.marks),
                   static_cast<std::int64_t>(entries[runs].number - last.number));
}

// One window of a walk: its lines walked and the records of the runs they
// open laid out. Returns the lines.
template <class Keys, class Extents>
[[gnu::always_inline]] inline std::size_t walk_and_lay_out(line_buffer& input,
                                                           run_sink<Extents>& sink,
                                                           run_entries& entries) {
  std::size_t runs = 0;
  const std::size_t lines = walk_lines<Keys>(input, sink, entries, runs);
  lay_out_runs(sink, entries, runs, lines);
  return lines;
}

template <class Extents>
using window_walk = std::size_t (*)(line_buffer& input, run_sink<Extents>& sink,
                                    run_entries& entries);

template <class Extents>
[[gnu::noinline]] std::size_t walk_window(line_buffer& input, run_sink<Extents>& sink,
                                          run_entries& entries) {
  return walk_and_lay_out<padded_keys>(input, sink, entries);
}

#if defined(__x86_64__)
// padded_keys for CPUs with AVX2: the key before is held in a vector
// register, and a piece of up to 31 bytes is compared with one load.
class avx2_keys {
 public:
  [[gnu::target("avx2,bmi,bmi2")]] explicit avx2_keys(const walked_key& first)
      : previous_(first), previous_bytes_(load(first)) {}

  [[gnu::target("avx2,bmi,bmi2")]] bool differs(const walked_key& key) {
    constexpr std::size_t wide = 32;
    const __m256i bytes = load(key);
    bool differ = false;
    if (key.piece < wide) [[likely]] {
      const auto equal = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, previous_bytes_)));
      const std::uint32_t wanted = _bzhi_u32(~0U, static_cast<unsigned>(key.piece));
      differ = ((~equal & wanted) | (key.shape ^ previous_.shape)) != 0;
    } else {
      differ = !same_walked_keys(key, previous_);
    }
    previous_ = key;
    previous_bytes_ = bytes;
    return differ;
  }

 private:
  [[gnu::target("avx2")]] static __m256i load(const walked_key& key) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key.data));
  }

  walked_key previous_;
  __m256i previous_bytes_;
};

// The same for CPUs with AVX2 and BMI2, whose shifts take their count from
// any register, whose vector instructions leave their operands be, and
// whose vector registers hold a key.
template <class Extents>
[[gnu::noinline, gnu::target("avx2,bmi,bmi2")]] std::size_t walk_window_bmi2(
    line_buffer& input, run_sink<Extents>& sink, run_entries& entries) {
  return walk_and_lay_out<avx2_keys>(input, sink, entries);
}
#endif

// The walk for the kernel that builds the index: built for AVX2 and BMI2
// where that kernel is AVX2's or AVX-512's and the CPU has BMI2 as well,
// so that the tests that run each kernel run each walk.
template <class Extents>
window_walk<Extents> walk_for(byte_index::kernel kernel) {
#if defined(__x86_64__)
  if ((kernel == &avx512_kernel || kernel == &avx2_kernel) && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2")) {
    return walk_window_bmi2<Extents>;
  }
#endif
  static_cast<void>(kernel);
  return walk_window<Extents>;
}

template <class Input, class Extents>
void count_lines(Input& input, text_output& out, Extents& extents) {
  // The reader is local and never leaves this loop, so it lives in registers.
  basic_line_reader<Input> in(input);
  run_sink<Extents> sink{{}, out, extents};
  // A run whose record does not fit into the output buffer takes over the
  // bytes the reader holds, where it can, instead of copying them.
  const auto hand_over_line = [&input](padded_bytes& into) { return input.hand_over_line(into); };
  run_entries entries;
  const window_walk<Extents> walk = walk_for<Extents>(byte_index::active_kernel());
  // One window of the lines the index holds; false when the index may
  // hold no more lines.
  const auto count_window = [&] { return walk(input, sink, entries) == window_lines; };
  // The first line opens the first run, so that each line behind it only
  // continues the open run or ends it. A line the windows do not take, one
  // that crosses the end of a read or is longer than near_bytes, is taken
  // alone.
  if (in.read_line()) {
    sink.open(in.cut_fields(), 1, hand_over_line);
    for (;;) {
      while (count_window()) {
      }
      if (!in.read_line()) {
        break;
      }
      sink.take(in.cut_fields(), hand_over_line);
    }
    sink.close();
  }
  extents.done(sink.run, out);
}

}  // namespace

void begin_held_run(open_run& run, const run_start& start, padded_bytes* taken) {
  run.count_at = nullptr;
  if (taken != nullptr) {
    // Moving the bytes keeps them where they are, and the pieces with them.
    run.held = std::move(*taken);
    run.run_first = start.first;
    run.run_second = start.second;
    run.run_key = start.key;
    return;
  }
  run.held.clear();
  run.held.append(start.first);
  run.held.append(start.second);
  run.held.append(start.key);
  const std::string_view held = run.held.view();
  run.run_first = held.substr(0, start.first.size());
  run.run_second = held.substr(start.first.size(), start.second.size());
  run.run_key = held.substr(start.first.size() + start.second.size());
}

void end_rare_run(open_run& run, text_output& out) {
  const auto count = static_cast<std::uint64_t>(run.count);
  if (run.count_at != nullptr) {
    record::fill_wide_count(out, run.count_at, count);
    return;
  }
  record::count_digits digits{};
  record::write_record(out, run.run_first, run.run_second, record::format_count(run.count, digits),
                       run.run_key);
}

void count_runs(text_input& input, text_output& out) {
  no_extents none;
  count_lines(input, out, none);
}

void count_runs(block_reader& input, text_output& out, block_runs& runs) {
  block_extents extents(runs, out);
  count_lines(input, out, extents);
}

}  // namespace haufzahl
