// SPDX-License-Identifier: MIT
#include "parallel/parallel_counter.h"

#include <tbb/collaborative_call_once.h>
#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "counting/block_runs.h"
#include "counting/stream_counter.h"
#include "parallel/block_joiner.h"
#include "parallel/cpu_share.h"
#include "parallel/shared_heap.h"
#include "scan/padded_bytes.h"
#include "system/memory_limit.h"
#include "system/platform.h"
#include "system/sanitizers.h"
#include "system/worker_threads.h"
#include "text/block_reader.h"

#if defined(HAUFZAHL_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace haufzahl {

namespace {

// The pipeline library orders its stages with synchronisation of its own,
// which ThreadSanitizer cannot see, as the library is built without it.
// These tell it of that order, edge for edge: a stage hands a block (or
// the turn of a serial stage) over, and the next one takes it over. They
// are empty in every other build.
#if defined(HAUFZAHL_THREAD_SANITIZER)
void handed_over(const void* what) { __tsan_release(const_cast<void*>(what)); }
void taken_over(const void* what) { __tsan_acquire(const_cast<void*>(what)); }
#else
void handed_over(const void* /*what*/) {}
void taken_over(const void* /*what*/) {}
#endif

// Holds `what`, a block's slot or a serial stage's turn, while it lives:
// takes it over from the stage before when made and hands it over to the
// next when it ends, on every way out of a stage.
class handover_guard {
 public:
  explicit handover_guard(const void* what) : what_(what) { taken_over(what_); }
  ~handover_guard() { handed_over(what_); }
  handover_guard(const handover_guard&) = delete;
  handover_guard& operator=(const handover_guard&) = delete;

 private:
  const void* what_;
};

// One block in flight and everything that counting it needs. Slots are
// reused block after block, so their buffers are allocated once. Each
// starts on a cache line of its own: neighbouring slots are counted on
// different threads at once.
struct alignas(64) block_slot {
  block_slot(std::size_t block_size, std::size_t output_buffer)
      : reader(block_size),
        output(
            [this](const char* bytes, std::size_t size) {
              records.append({bytes, size});
            },
            output_buffer) {}

  block_reader reader;  // holds the block's raw bytes
  padded_bytes records;
  text_output output;  // overflows into records
  std::uint64_t offset = 0;
  std::size_t size = 0;
  bool source_ended = false;  // the source ended within this block, or a 0x1A came
  std::exception_ptr failure;
  counted_block counted;
};

// Reads into the slot's block until it is full or the input ends.
template <class Read>
void fill_block(block_slot& slot, Read read, bool stop_at_mark) {
  slot.size = fill_text(read, slot.reader.block_buffer(), slot.reader.block_size(), stop_at_mark,
                        slot.source_ended);
}

// Counts the block in the slot. Its records are joined from the output
// buffer where they all fit into it, as they nearly always do, and from
// `records`, where the buffer overflowed into it, otherwise.
void count_block(block_slot& slot) {
  slot.counted.split = slot.reader.take_block(slot.size);
  slot.source_ended = slot.source_ended || slot.counted.split.ends_input;
  slot.records.clear();
  slot.output.drop_buffered();
  count_runs(slot.reader, slot.output, slot.counted.runs);
  if (slot.records.size() == 0) {
    slot.counted.records = slot.output.buffered();
  } else {
    slot.output.flush();
    slot.counted.records = slot.records.view();
  }
}

// How the pipeline library is to run while one lives: it starts no thread
// of its own, as it would end the process where one cannot start; the
// engine starts them (worker_threads). It takes every thread for one with
// a stack of worker_stack_size bytes, and lets a thread take tasks of the
// others only while it has used less than half of its stack: a thread
// whose stack is smaller than the library thinks never takes one.
struct library_settings {
  tbb::global_control no_library_threads{tbb::global_control::max_allowed_parallelism, 1};
  tbb::global_control stacks{tbb::global_control::thread_stack_size, worker_stack_size};
};

// A serial stage reads (or, for a source read at offsets, only numbers) the
// blocks, a parallel stage reads and counts them, and a serial stage joins
// and writes them in order. A failure is kept with its block and raised
// when the join reaches it, so a block behind the end of the input cannot
// fail the run; once it is raised, nothing more is read or counted.
class block_pipeline {
 public:
  // Takes all the memory the run needs beyond its lines before anything is
  // read: the slots' buffers, the joiner's and the thread library's.
  block_pipeline(byte_sink sink, const parallel_settings& settings)
      : settings_(settings),
        threads_(std::max<std::size_t>(settings.threads, 1)),
        in_flight_(settings.blocks_in_flight > 0 ? settings.blocks_in_flight : 2 * threads_),
        joiner_(std::move(sink), settings.write_buffer),
        arena_(static_cast<int>(threads_), static_cast<int>(threads_)) {
    slots_.reserve(in_flight_);
    for (std::size_t i = 0; i < in_flight_; ++i) {
      slots_.push_back(
          std::make_unique<block_slot>(settings.block_size, settings.block_output_buffer));
    }
    arena_.initialize();
  }

  // The pipeline for as many of the threads asked for as memory allows:
  // half as many where the memory of all cannot be had, and null where not
  // even one thread's can, so that the caller counts on its own. A limit on
  // memory (RLIMIT_DATA, RLIMIT_AS) that one thread fits in never ends the
  // run.
  static std::unique_ptr<block_pipeline> make(const byte_sink& sink, parallel_settings settings) {
    for (; settings.threads > 0; settings.threads /= 2) {
      try {
        return std::make_unique<block_pipeline>(sink, settings);
      } catch (const std::bad_alloc&) {
        settings.blocks_in_flight /= 2;
      }
    }
    return nullptr;
  }

  void run(const byte_source& in_order, const byte_source_at& at) {
    // The threads are the calling one and the workers that can be started.
    // The calling thread runs the pipeline, so that its stages are made on
    // the thread that made the pipeline, and starts the workers from it;
    // each takes its tasks as soon as it runs, and all of them leave once
    // it is done.
    tbb::collaborative_once_flag counted;
    cpu_share cpus;
    std::optional<worker_threads> workers;
    const auto take_part = [&](const auto& count) {
      // A thread whose own memory in the library (or for its CPU) cannot
      // be had takes no part; the others count without it.
      try {
        // A new thread often starts on the CPU of the thread that made it,
        // and the scheduler may leave two threads that stay runnable on one
        // CPU there for much of a run. Once it runs apart, the scheduler
        // keeps it so; let go at once, it can still be moved away from a
        // CPU that another program takes over.
        if (cpus.hold_one()) {
          cpus.let_go();
        }
        arena_.execute([&] { tbb::collaborative_call_once(counted, count); });
      } catch (const std::bad_alloc&) {
      }
    };
    // A worker comes once the pipeline runs: it only helps.
    const auto help = [&] { take_part([] {}); };
    hand_over_all();
    take_part([&] {
      run_stages(in_order, at, [&] {
        try {
          workers.emplace(threads_ - 1, help);
        } catch (const std::bad_alloc&) {
        }
      });
    });
    workers.reset();
    take_over_all();
    if (!stages_ran_) {
      throw std::bad_alloc();
    }
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    joiner_.finish();
  }

 private:
  // Runs the pipeline; every failure, also one of the library's own, is
  // kept for run(), as a thread that only takes part must not see one.
  //
  // The stages are made before `start_workers` starts the workers, so that
  // starting a thread hands them over to it: the library hands them over
  // inside libtbb, where ThreadSanitizer sees no edge.
  template <class StartWorkers>
  void run_stages(const byte_source& in_order, const byte_source_at& at,
                  const StartWorkers& start_workers) {
    stages_ran_ = true;
    try {
      const tbb::filter<void, void> chain = stages(in_order, at);
      start_workers();
      tbb::parallel_pipeline(in_flight_, chain);
    } catch (...) {
      if (!failure_) {
        failure_ = std::current_exception();
      }
    }
  }

  // The three stages, in the form the pipeline library takes them.
  tbb::filter<void, void> stages(const byte_source& in_order, const byte_source_at& at) {
    const auto read = [this, &in_order](tbb::flow_control& control) {
      return reading_stage(in_order, control);
    };
    const auto count = [this, &at](block_slot* slot) { return counting_stage(*slot, at); };
    const auto join = [this](block_slot* slot) { joining_stage(*slot); };
    return tbb::make_filter<void, block_slot*>(tbb::filter_mode::serial_in_order, read) &
           tbb::make_filter<block_slot*, block_slot*>(tbb::filter_mode::parallel, count) &
           tbb::make_filter<block_slot*, void>(tbb::filter_mode::serial_in_order, join);
  }

  // The first stage, serial: gives the next block a slot and its offset,
  // and reads it into the slot when the source is read in order.
  block_slot* reading_stage(const byte_source& in_order, tbb::flow_control& control) {
    const handover_guard turn(&reading_turn_);
    if (reading_over_.load(std::memory_order_acquire)) {
      control.stop();
      return nullptr;
    }
    // The slot of the block in_flight_ blocks back, which has been joined.
    block_slot& slot = *slots_[blocks_ % in_flight_];
    const handover_guard held(&slot);
    slot.offset = blocks_ * settings_.block_size;
    slot.failure = nullptr;
    ++blocks_;
    if (in_order) {
      try {
        fill_block(
            slot,
            [&](char* dst, std::size_t size, std::size_t /*done*/) { return in_order(dst, size); },
            true);
      } catch (...) {
        slot.failure = std::current_exception();
        slot.size = 0;
      }
      if (slot.source_ended || slot.failure) {
        reading_over_.store(true, std::memory_order_release);
      }
    }
    return &slot;
  }

  // The second stage, parallel: reads the block at its offset when the
  // source is read so, and counts it.
  block_slot* counting_stage(block_slot& slot, const byte_source_at& at) {
    const handover_guard held(&slot);
    if (joining_over_.load(std::memory_order_acquire) || slot.failure) {
      return &slot;
    }
    try {
      if (at) {
        fill_block(
            slot,
            [&](char* dst, std::size_t size, std::size_t done) {
              return at(dst, size, slot.offset + done);
            },
            false);
      }
      count_block(slot);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    if (slot.source_ended || slot.failure) {
      reading_over_.store(true, std::memory_order_release);
    }
    return &slot;
  }

  // The third stage, serial: joins the block to those before it, which
  // writes what is complete, or keeps the failure it carries for run().
  void joining_stage(block_slot& slot) {
    const handover_guard turn(&joining_turn_);
    const handover_guard held(&slot);
    if (joining_over_.load(std::memory_order_relaxed)) {
      return;
    }
    try {
      if (slot.failure) {
        std::rethrow_exception(slot.failure);
      }
      joiner_.join(slot.counted);
    } catch (...) {
      failure_ = std::current_exception();
      stop_joining();
      return;
    }
    if (slot.source_ended) {
      stop_joining();
    }
  }

  void stop_joining() {
    joining_over_.store(true, std::memory_order_release);
    reading_over_.store(true, std::memory_order_release);
  }

  // What the calling thread hands over to the stages before the pipeline
  // runs, and takes back over once it has ended.
  void hand_over_all() {
    handed_over(&reading_turn_);
    handed_over(&joining_turn_);
    for (const auto& slot : slots_) {
      handed_over(slot.get());
    }
  }

  void take_over_all() {
    taken_over(&reading_turn_);
    taken_over(&joining_turn_);
    for (const auto& slot : slots_) {
      taken_over(slot.get());
    }
  }

  parallel_settings settings_;
  std::size_t threads_;
  std::size_t in_flight_;
  std::vector<std::unique_ptr<block_slot>> slots_;
  block_joiner joiner_;
  library_settings library_;
  tbb::task_arena arena_;
  std::uint64_t blocks_ = 0;               // handed out so far
  std::atomic<bool> reading_over_{false};  // no more blocks are needed
  std::atomic<bool> joining_over_{false};  // the input ended or a failure came
  std::exception_ptr failure_;             // the first failure, in block order
  bool stages_ran_ = false;                // false: no thread could take part
  // What the serial stages' turns are handed over as, for ThreadSanitizer.
  char reading_turn_ = 0;
  char joining_turn_ = 0;
};

}  // namespace

void prepare_parallel_counting(std::size_t threads) {
  // The module links copies of its own of the units it uses: its buffers
  // grow within the limit it reads now, before the sandbox goes on.
  static_cast<void>(read_memory_limit());
  share_heap_among_threads();
  const library_settings settings;
  tbb::task_arena arena(static_cast<int>(threads), static_cast<int>(threads));
  arena.initialize();
}

void count_blocks_in_order(const byte_source& source, byte_sink sink,
                           const parallel_settings& settings) {
  const std::unique_ptr<block_pipeline> pipeline = block_pipeline::make(sink, settings);
  if (!pipeline) {
    count_stream(source, std::move(sink));
    return;
  }
  pipeline->run(source, {});
}

void count_blocks_at_offsets(const byte_source_at& source, byte_sink sink,
                             const parallel_settings& settings) {
  const std::unique_ptr<block_pipeline> pipeline = block_pipeline::make(sink, settings);
  if (!pipeline) {
    count_stream(
        [&source, offset = std::uint64_t{0}](char* dst, std::size_t size) mutable {
          const std::size_t got = source(dst, size, offset);
          offset += got;
          return got;
        },
        std::move(sink));
    return;
  }
  pipeline->run({}, source);
}

}  // namespace haufzahl
