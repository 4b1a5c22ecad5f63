#include "critical_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

namespace e2e {
namespace {

// Written by take_criticals into the stream and answered, never copied on.
constexpr std::string_view kSync = "\x01brivane-e2e-stderr-sync\x02";
// How GLib writes a critical: "(program:pid): Gtk-CRITICAL **: …".
constexpr std::string_view kCritical = "CRITICAL **";

int g_reports = -1;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The watcher: copies `in` to `out` until every writer has closed it; sends
// "C<line>\n" on `reports` for a critical line and "S\n" for each sync mark.
[[noreturn]] void watch(int in, int out, int reports) {
  // The test's end (a signal to its process group included) must not stop the
  // copy before the last writer has closed the stream.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  std::string pending;  // read, not yet copied on (it may start a sync mark)
  std::string line;     // the current line, for the critical check
  char buf[4096];
  auto copy_on = [&](std::string_view bytes) {
    write_all(out, bytes);
    for (char c : bytes) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.find(kCritical) != std::string::npos) write_all(reports, "C" + line + "\n");
      line.clear();
    }
  };
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t mark; (mark = pending.find(kSync)) != std::string::npos;) {
      copy_on(std::string_view(pending).substr(0, mark));
      pending.erase(0, mark + kSync.size());
      write_all(reports, "S\n");
    }
    // Keep back only what could be the start of a sync mark.
    std::size_t keep = 0;
    for (std::size_t k = std::min(pending.size(), kSync.size() - 1); k > 0; --k) {
      if (std::string_view(pending).substr(pending.size() - k) == kSync.substr(0, k)) {
        keep = k;
        break;
      }
    }
    copy_on(std::string_view(pending).substr(0, pending.size() - keep));
    pending.erase(0, pending.size() - keep);
  }
  copy_on(pending);
  _exit(0);
}

}  // namespace

bool start_critical_watch() {
  int stream[2], reports[2];
  if (pipe(stream) != 0) return false;
  if (pipe(reports) != 0) {
    close(stream[0]);
    close(stream[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(stream[1]);
    close(reports[0]);
    watch(stream[0], STDERR_FILENO, reports[1]);
  }
  close(stream[0]);
  close(reports[1]);
  // Programs started later write into the watched stream, not into the reports.
  fcntl(reports[0], F_SETFD, FD_CLOEXEC);
  dup2(stream[1], STDERR_FILENO);
  close(stream[1]);
  g_reports = reports[0];
  return true;
}

std::vector<std::string> take_criticals() {
  std::vector<std::string> found;
  if (g_reports < 0) return found;
  write_all(STDERR_FILENO, kSync);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  for (;;) {
    for (std::size_t nl; (nl = text.find('\n')) != std::string::npos;) {
      std::string report = text.substr(0, nl);
      text.erase(0, nl + 1);
      if (report == "S") return found;
      found.push_back(report.substr(1));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{g_reports, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    ssize_t n = read(g_reports, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  found.push_back("(the standard error watcher did not answer in time)");
  return found;
}

}  // namespace e2e
