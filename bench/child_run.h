// A benchmark measures each subject in a process of its own: the driver runs
// the benchmark's own executable again with the subject's arguments, and the
// child reports on its standard output, with a line "READY" once the subject
// is shown and a line "RESULT {json}" with its figures.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// Called first in a benchmark's main: notes when the process started, gives it
// the end-to-end tests' environment (fresh XDG folders) and opens the
// display. False when there is no display.
bool start_process(int* argc, char*** argv);

// Wall-clock time (ms since the epoch) at which start_process was called.
double process_start_ms();

struct ChildRun {
  double ready_ms = -1;  // from the child's start to its "READY"; -1 without one
  e2e::Json result;      // its "RESULT"; null without one
};

// Runs the executable `self` with `args` to its end and reads its report.
ChildRun spawn_child(const std::string& self, const std::vector<std::string>& args);

}  // namespace bench
