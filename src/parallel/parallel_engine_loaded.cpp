// SPDX-License-Identifier: MIT
// The parallel engine loaded from its module, as the Linux tool has it:
// the tool itself does not link oneTBB, so a run on one thread starts
// without loading it.
//
// Where the module is looked for cannot be changed from outside: the paths
// are fixed when the tool is built, relative to the folder of the tool's
// own file as Linux knows it (/proc/self/exe, with every symbolic link
// resolved), not to argv[0], the working folder or a variable of the
// environment, and no library search path is used. The tool in its build
// folder finds it beside itself (HAUFZAHL_BUILT_MODULE), which is looked
// at first, the installed tool where the package puts it
// (HAUFZAHL_INSTALLED_MODULE, e.g.
// ../lib/x86_64-linux-gnu/haufzahl/haufzahl-parallel.so from /usr/bin).
// platform::module_symbol() loads a candidate only where it may be trusted
// (its declaration states the rule), and never hands the loader a file
// that is not a whole module of this machine defining the table, so one
// candidate cannot change what the next one gives.
// Where no module is found, or it lacks the table of this version, the run
// counts on one thread, which gives the same bytes.
#include "parallel/parallel_engine.h"
#include "system/platform.h"

namespace haufzahl {

const parallel_engine* find_parallel_engine() {
  static const parallel_engine* const found = []() -> const parallel_engine* {
    for (const char* path : {HAUFZAHL_BUILT_MODULE, HAUFZAHL_INSTALLED_MODULE}) {
      if (const void* table = platform::module_symbol(path, HAUFZAHL_PARALLEL_ENTRY_NAME)) {
        return static_cast<const parallel_engine*>(table);
      }
    }
    return nullptr;
  }();
  return found;
}

}  // namespace haufzahl
