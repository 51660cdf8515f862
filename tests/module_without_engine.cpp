// SPDX-License-Identifier: MIT
// A shared module that is not the parallel engine's: it lacks its table.
// The end-to-end tests put it where the tool looks for its module.
extern "C" int haufzahl_no_parallel_engine_here() { return 0; }
