// The main of every end-to-end test binary: fresh XDG folders, standard error
// watched for criticals and an X server of its own first, then GTK, with GLib
// criticals fatal.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "critical_watch.h"

namespace e2e {
void init_process_environment();
}

namespace {

// A test fails when a program it started (the web engine's processes, the
// built executable) printed a critical. Called before the result printer,
// which listeners hear last to first at a test's end, so the test shows failed.
class CriticalsFail : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::string& line : e2e::take_criticals())
      ADD_FAILURE() << "a program of the test printed a critical: " << line;
  }
};

pid_t g_xvfb = -1;

void stop_xvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

// Tests run side by side; each gets its own display so that the pointer,
// keyboard focus and windows of one never reach another. WebKit reads the real
// pointer position for the mouse moves it synthesises after layout.
bool start_private_display() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_xvfb = fork();
  if (g_xvfb == 0) {
    // The server goes with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (g_xvfb < 0) return false;
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  std::atexit(stop_xvfb);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  e2e::init_process_environment();
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!e2e::start_critical_watch()) {
    fprintf(stderr, "cannot watch standard error for criticals\n");
    return 1;
  }
  if (!std::getenv("BRIVANE_TEST_SHARED_DISPLAY") && !start_private_display()) {
    fprintf(stderr, "cannot start Xvfb for the test\n");
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  testing::UnitTest::GetInstance()->listeners().Append(new CriticalsFail);
  int result = RUN_ALL_TESTS();
  return result;
}

// GTK, fontconfig and JavaScriptCore keep allocations until exit, which the
// leak checker would report at the end of every test process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
