// Runs a piece of a test in a forked child, so that a read that hangs or
// grows without end fails the test instead of freezing or exhausting the
// machine, and so that the child may give up privileges the test runner has.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

// The child's address space may grow by this much; ASan reserves its shadow
// up front, so the limit is set above what the process already maps.
inline void limit_address_space_growth(unsigned long long growth) {
  unsigned long long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages == 0) return;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max =
      pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + growth;
  setrlimit(RLIMIT_AS, &limit);
}

// What `body` returned in a child process, or nothing when the child died or
// did not finish within `limit` (it is then killed).
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                               std::chrono::milliseconds limit,
                                               unsigned long long growth = 1ull << 30) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    limit_address_space_growth(growth);
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool finished = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      finished = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace test_support
