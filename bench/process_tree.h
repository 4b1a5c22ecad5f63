// Memory of a process together with every process it started, read from
// /proc: what a viewer costs is the sum of the viewer and its web processes.
#pragma once

namespace bench {

// Resident memory of pid and all its descendants, in MiB.
double tree_rss_mib(int pid);

}  // namespace bench
