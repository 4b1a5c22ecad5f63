/*
 * Starts a benchmark process and runs its subjects as child processes. start_process stores the
 * wall-clock start in a file-local global, which process_start_ms then returns; before that call
 * it reads 0. spawn_child starts `self` with `args` and reads the child's standard output until it
 * closes. It times the "READY" line from just before the spawn and parses the "RESULT " line's
 * JSON, then reaps the child.
 */
#include "child_run.h"

#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace e2e {
void init_process_environment();
}

namespace bench {
namespace {

double g_process_start_ms = 0;

}  // namespace

bool start_process(int* argc, char*** argv) {
  // g_get_real_time counts microseconds since the epoch; dividing by 1000 gives milliseconds.
  g_process_start_ms = g_get_real_time() / 1000.0;
  e2e::init_process_environment();
  if (!gtk_init_check(argc, argv)) {
    std::fprintf(stderr, "no X display: run under xvfb-run\n");
    return false;
  }
  return true;
}

double process_start_ms() { return g_process_start_ms; }

ChildRun spawn_child(const std::string& self, const std::vector<std::string>& args) {
  using Clock = std::chrono::steady_clock;
  std::vector<char*> argv{const_cast<char*>(self.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid;
  gint out_fd;
  GError* error = nullptr;
  auto start = Clock::now();
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, nullptr, &out_fd, nullptr, &error)) {
    std::cerr << error->message << "\n";
    g_error_free(error);
    // On a spawn failure the default ChildRun is returned, with ready_ms -1 and a null result.
    return {};
  }
  ChildRun run;
  FILE* out = fdopen(out_fd, "r");
  std::string line;
  char buf[65536];
  while (fgets(buf, sizeof buf, out)) {
    line += buf;
    // fgets returns at most 65535 bytes at a time, so a longer line is gathered over several reads
    // until its newline; a last piece without a newline is never examined.
    if (line.empty() || line.back() != '\n') continue;
    if (line.rfind("READY", 0) == 0)
      run.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    else if (line.rfind("RESULT ", 0) == 0)
      run.result = e2e::Json::parse(line.substr(7));
    line.clear();
  }
  fclose(out);
  int status = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for this waitpid, after its output has closed.
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  return run;
}

}  // namespace bench
