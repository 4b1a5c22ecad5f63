/*
 * Sums the resident memory of a process and all its descendants from /proc. children_map takes one
 * snapshot that maps each parent pid to its children. tree_rss_mib then walks that map outward
 * from pid, adding each process's VmRSS in KiB. A process that ends between the snapshot and its
 * read counts as 0.
 */
#include "process_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Every running process's children, from the parent named in its stat line.
std::map<int, std::vector<int>> children_map() {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may hold blanks; the fields after it do not.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // Skipping ") " leaves the state letter first, followed by the parent pid.
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  return children;
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  // Without a VmRSS line, as for a process already gone, nothing is added.
  return 0;
}

}  // namespace

double tree_rss_mib(int pid) {
  auto children = children_map();
  std::vector<int> tree{pid};
  long kib = 0;
  // The index loop lets tree grow as it is walked, where push_back would invalidate iterators. For
  // example, pid 10 with 1024 KiB and children 11 and 12 with 512 KiB each gives 2048 KiB, which
  // is 2.0 MiB.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    kib += rss_kib(tree[i]);
    for (int child : children[tree[i]]) tree.push_back(child);
  }
  return kib / 1024.0;
}

}  // namespace bench
