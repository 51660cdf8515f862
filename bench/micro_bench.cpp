// SPDX-License-Identifier: MIT
// Throughput of the reader and of the whole pipeline, in memory.

#include <benchmark/benchmark.h>

#include <string>

#include "counting/line_reader.h"
#include "counting/run_counter.h"
#include "counting/stream_counter.h"
#include "memory_streams.h"
#include "source_generator.h"

namespace {

using namespace haufzahl;

// All three texts, about 16 MiB each, are built on the first call, whichever is asked for. Callers
// fetch theirs before the timed loop, so generating is not measured.
const std::string& source_for(bool crlf, double mean_run) {
  static const std::string lf4 = bench::generate_source({.crlf = false});
  static const std::string crlf4 = bench::generate_source({.crlf = true});
  static const std::string lf1 = bench::generate_source({.mean_run = 1.0});
  // Below 2 the line end is ignored: crlf 1 with mean_run 1 would get the LF text. Any mean_run
  // from 2 up gets a text of mean 4.
  if (mean_run < 2) {
    return lf1;
  }
  return crlf ? crlf4 : lf4;
}

// Lines and their three fields, without the counter.
void read_and_cut(benchmark::State& state) {
  const std::string& source = source_for(state.range(0) != 0, 4);
  for (auto _ : state) {
    // A new input each iteration, as the loop below reads it to its end.
    text_input input(testing::memory_source(source, text_input::default_read_size));
    line_reader reader(input);
    std::size_t key_bytes = 0;
    while (reader.read_line()) {
      key_bytes += reader.cut_fields().key.size();
    }
    // Keeps the sum in use, or the compiler could drop the cutting as dead work.
    benchmark::DoNotOptimize(key_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(read_and_cut)->ArgName("crlf")->Arg(0)->Arg(1);

// The whole pipeline into a sink that drops the bytes.
void count_pipeline(benchmark::State& state) {
  const std::string& source = source_for(state.range(0) != 0, static_cast<double>(state.range(1)));
  for (auto _ : state) {
    std::size_t written = 0;
    count_stream(testing::memory_source(source, text_input::default_read_size),
                 [&written](const char* /*bytes*/, std::size_t size) { written += size; });
    benchmark::DoNotOptimize(written);
  }
  // Counts source bytes, not written ones, so the rate compares with that of read_and_cut.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(count_pipeline)->ArgNames({"crlf", "mean_run"})->Args({0, 4})->Args({1, 4})->Args({0, 1});

}  // namespace

BENCHMARK_MAIN();
