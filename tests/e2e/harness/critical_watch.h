// Standard error of an end-to-end test process, and of every program it starts
// (the web engine's processes, the built executable, the X server), passes
// through a watcher process that copies it on unchanged and notes each GLib or
// GTK critical among it. Criticals in this process itself are fatal (see
// harness_main.cpp); the watcher catches those of the programs it starts.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Routes standard error through the watcher; call it before any other program
// is started. False when the watcher could not be set up.
bool start_critical_watch();

// The critical lines written to standard error since the last call, once the
// watcher has read everything written before this call. A watcher that does
// not answer in time is reported as such a line.
std::vector<std::string> take_criticals();

}  // namespace e2e
