// The main of every end-to-end test binary: fresh XDG folders first, then GTK,
// with GLib criticals fatal.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace e2e {
void init_process_environment();
}

int main(int argc, char** argv) {
  e2e::init_process_environment();
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  return RUN_ALL_TESTS();
}

// GTK, fontconfig and JavaScriptCore keep allocations until exit, which the
// leak checker would report at the end of every test process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
