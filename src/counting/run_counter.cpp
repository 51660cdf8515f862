// SPDX-License-Identifier: MIT
#include "counting/run_counter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "counting/block_runs.h"
#include "scan/byte_index.h"
#include "scan/byte_index_kernels.h"

namespace haufzahl {

namespace {

// Notes nothing: the plain count.
struct no_extents {
  void opened(const run_start& /*start*/) {}
  void closed(const open_run& /*run*/, const text_output& /*out*/) {}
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

  // take() for a short line with its marks, as the windows take it.
  bool take_marked(std::string_view line, std::uint64_t marks) {
    const line_fields fields = cut_marked(line, marks);
    return take_opening(fields, [&] { open_marked(line, fields, 1); });
  }

  // The fused step: the line continues the open run, or closes it and
  // opens the next, and take() returns true.
  template <class GiveUp>
  bool take(const line_fields& fields, GiveUp&& give_up) {
    return take_opening(fields, [&] { open(fields, 1, give_up); });
  }

  // The start of a run of `count` lines so far, the first with these
  // fields, as the extents have noted it.
  run_start noted_start(const line_fields& fields, std::int64_t count) {
    run_start start = line_start(fields.first, fields.second, fields.key);
    start.count = count;
    extents.opened(start);
    return start;
  }

  // A line with these fields continues the open run, or closes it and
  // opens the next with open_next(), and it returns true.
  template <class OpenNext>
  bool take_opening(const line_fields& fields, OpenNext&& open_next) {
    if (continues_run(run, fields.key)) {
      ++run.count;
      return false;
    }
    close();
    open_next();
    return true;
  }
};

// The lines of a window: the walk without a branch on the runs looks at
// this many lines before it lays out their records, and the list of the
// runs they open lives on the stack.
constexpr std::size_t window_lines = 1024;
// Whether the lines behind a window are taken the fused way: where more
// than 7 in 8 lines of a window open a run, the fused loop is faster, as
// the walk's second pass then costs more than the branch it saves.
constexpr bool fuse_behind(std::size_t runs, std::size_t lines) { return runs * 8 > lines * 7; }

// A line of a window that opens a run, as its reader handed it out, and
// its number in the window. Its fields are cut again, the same way, when
// its record is laid out: that is cheaper than noting them for every line.
struct run_entry {
  std::string_view line;
  std::uint64_t marks;
  std::size_t number;
};
// One more than the lines, for the entry behind the last, whose number is
// the window's end.
using run_entries = std::array<run_entry, window_lines + 1>;

// Reads up to window_lines lines that the index holds, and lists the ones
// that open a run: each line's key is compared with the line's before, so
// that no comparison waits for the one before it, and each line is noted
// in the list, which moves on only where the key differs. The list is
// `runs` long, and the number of the entry behind it is the lines read,
// which it returns.
template <class Extents>
[[gnu::always_inline]] inline std::size_t walk_lines(line_buffer& input,
                                                     const run_sink<Extents>& sink,
                                                     run_entries& entries, std::size_t& runs) {
  line_buffer::short_lines lines(input);
  std::string_view text;
  std::uint64_t marks = 0;
  runs = 0;
  if (!lines.next_indexed_line(text, marks)) {
    return 0;
  }
  std::string_view previous_key = cut_marked(text, marks).key;
  entries[0] = {text, marks, 0};
  // Counted in a local, which stays in a register.
  std::size_t listed = continues_run(sink.run, previous_key) ? 0 : 1;
  std::size_t line = 1;
  for (; line < window_lines && lines.next_indexed_line(text, marks); ++line) {
    const std::string_view key = cut_marked(text, marks).key;
    entries[listed] = {text, marks, line};
    listed += same_padded_string(key, previous_key) ? 0 : 1;
    previous_key = key;
  }
  entries[listed].number = line;
  runs = listed;
  return line;
}

// walk_lines() as one window of a walk.
template <class Extents>
using window_walk = std::size_t (*)(line_buffer& input, const run_sink<Extents>& sink,
                                    run_entries& entries, std::size_t& runs);

template <class Extents>
[[gnu::noinline]] std::size_t walk_window(line_buffer& input, const run_sink<Extents>& sink,
                                          run_entries& entries, std::size_t& runs) {
  return walk_lines(input, sink, entries, runs);
}

#if defined(__x86_64__)
// The same for CPUs with AVX2 and BMI2, whose shifts take their count from
// any register and whose vector instructions leave their operands be: an
// eighth fewer instructions a line.
template <class Extents>
[[gnu::noinline, gnu::target("avx2,bmi,bmi2")]] std::size_t walk_window_bmi2(
    line_buffer& input, const run_sink<Extents>& sink, run_entries& entries, std::size_t& runs) {
  return walk_lines(input, sink, entries, runs);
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

// The second pass of the walk: the window's first lines, before the first
// entry, continue the open run, and each entry closes the run before it and
// opens one as long as the gap to the next. The last stays open. The
// lines lie where the next window needs them, so no buffer is given up.
template <class Extents>
void lay_out_runs(run_sink<Extents>& sink, const run_entries& entries, std::size_t runs,
                  std::size_t lines) {
  const std::size_t continuing = runs == 0 ? lines : entries[0].number;
  sink.run.count += static_cast<std::int64_t>(continuing);
  for (std::size_t i = 0; i < runs; ++i) {
    sink.close();
    sink.open_marked(entries[i].line, cut_marked(entries[i].line, entries[i].marks),
                     static_cast<std::int64_t>(entries[i + 1].number - entries[i].number));
  }
}

// Takes the lines that the index holds, the fused way, counting the `runs`
// they open; returns the lines read. Its window is the rest of the read,
// and the runs it counts decide, as a walk's do, how the next is taken:
// so it looks again at every read without walking one. Its lines are
// short, so a record too large for the output buffer copies them.
template <class Extents>
[[gnu::noinline]] std::size_t fused_window(line_buffer& input, run_sink<Extents>& sink,
                                           std::size_t& runs) {
  line_buffer::short_lines lines(input);
  std::string_view text;
  std::uint64_t marks = 0;
  // Counted in a local, which stays in a register.
  std::size_t opened = 0;
  std::size_t read = 0;
  for (; lines.next_indexed_line(text, marks); ++read) {
    opened += sink.take_marked(text, marks) ? 1 : 0;
  }
  runs = opened;
  return read;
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
  bool fused = false;
  // One window of the lines the index holds, walked or fused as the window
  // before suggests; false when the index may hold no more lines.
  const auto count_window = [&] {
    std::size_t runs = 0;
    if (fused) {
      const std::size_t lines = fused_window(input, sink, runs);
      fused = lines == 0 || fuse_behind(runs, lines);
      return false;
    }
    const std::size_t lines = walk(input, sink, entries, runs);
    lay_out_runs(sink, entries, runs, lines);
    fused = fuse_behind(runs, lines);
    return lines == window_lines;
  };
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
