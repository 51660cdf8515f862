// SPDX-License-Identifier: MIT
// haufzahl: collapses every run of consecutive lines with the same third
// field into one record with the run's length.
//
//   haufzahl <quelldatei> <zieldatei>
//
// Messages go to standard output only, in German, with DOS line ends.

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console/messages.h"
#include "plan/count_plan.h"
#include "sandbox/sandbox.h"
#include "system/byte_streams.h"
#include "system/files.h"
#include "system/platform.h"
#include "text/text_streams.h"

namespace {

using namespace haufzahl;

constexpr int success_status = 0;
// 255 and not -1: Windows hands -1 on as it is, and a batch file's
// "if errorlevel 1" takes that for success.
constexpr int failure_status = 255;
constexpr std::size_t console_buffer_size = 4096;

// Standard output in text mode. Each message is written at once, so the
// banner shows while the run goes on; a console that cannot be written
// turns the exit status into a failure. A console that is the target says
// nothing, as the records own that file.
class console {
 public:
  explicit console(bool writable) : written_(writable), silent_(!writable) {}

  void say(const message& said, const file_names& names = {}) {
    if (silent_) {
      return;
    }
    try {
      out_.write(said.text);
      out_.write(name_in(said, names));
      out_.write(said.tail);
      out_.flush();
    } catch (const stream_error&) {
      written_ = false;
    }
  }

  void fall_silent() { silent_ = true; }

  [[nodiscard]] int status(int wanted) const { return written_ ? wanted : failure_status; }

 private:
  text_output out_{descriptor_sink(platform::standard_output), console_buffer_size};
  bool written_;
  bool silent_;
};

// Closes both files; closing the target can fail, as the last write.
void close_files(const open_files& files) {
  platform::close(files.source);
  if (!platform::close(files.target)) {
    throw stream_error(stream_error::direction::writing);
  }
}

int run(const char* source_path, const char* target_path, console& out) {
  const file_names names{platform::console_name(source_path), platform::console_name(target_path)};
  const open_files files = open_source_and_target(source_path, target_path);
  if (files.status != open_status::opened) {
    out.say(open_failure_message(files.status), names);
    return failure_status;
  }
  if (is_standard_output(files.target)) {
    out.fall_silent();
  }
  try {
    // Read before any thread is started.
    const char* const asked = std::getenv("HAUFZAHL_THREADS");  // NOLINT(concurrency-mt-unsafe)
    // The parallel engine is loaded here, if at all: once confined, the
    // process can map no more code.
    const count_plan plan = prepare_count(plan_count(files.source, threads_asked(asked, 0)));
    // From here on the process reads and writes its open files, and nothing
    // else; where the system cannot confine it, it goes on as it is.
    static_cast<void>(confine_to_open_files());
    count_descriptor(files.source, descriptor_sink(files.target), plan);
    close_files(files);
  } catch (const stream_error& failed) {
    out.say(stream_failure_message(failed.which()), names);
    return failure_status;
  } catch (const std::bad_alloc&) {
    out.say(out_of_memory_message);
    return failure_status;
  }
  out.say(done_message);
  return success_status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A reader that goes away and a file size limit must show up as write
  // errors, not end the process.
  platform::prepare_process();
  const standard_descriptors standard = guard_standard_descriptors();
  if (!standard.guarded) {
    return failure_status;
  }
  console out(!standard.output_was_closed);
  const std::vector<std::string> paths = platform::arguments(argc, argv);
  if (paths.size() != 2) {
    out.say(usage_message);
    return out.status(success_status);
  }
  if (names_standard_output(paths[1].c_str())) {
    out.fall_silent();
  }
  out.say(banner_message);
  return out.status(run(paths[0].c_str(), paths[1].c_str(), out));
}
