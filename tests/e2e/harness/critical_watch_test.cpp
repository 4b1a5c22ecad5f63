#include "critical_watch.h"

#include <glib-object.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CriticalWatch, AGLibCriticalIsReportedWithItsText) {
  // Printed, not fatal, as in a program that does not make criticals fatal.
  GLogLevelFlags fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
  g_object_unref(nullptr);
  g_log_set_always_fatal(fatal);
  std::vector<std::string> found = e2e::take_criticals();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("GLib-GObject-CRITICAL **"), std::string::npos) << found[0];
  EXPECT_NE(found[0].find("g_object_unref: assertion"), std::string::npos) << found[0];
  EXPECT_TRUE(e2e::take_criticals().empty()) << "each critical is reported once";
}

TEST(CriticalWatch, AStartedProgramsLineWrittenInPiecesIsOneAndOtherOutputNone) {
  // A child writes into the standard error it inherited, as a started program does.
  pid_t pid = fork();
  if (pid == 0) {
    const char* pieces[] = {"a warning that is no critical\n(program:1): Gtk-CRI",
                            "TICAL **: 00:00:00.000: split", " in three writes\n"};
    for (const char* piece : pieces) {
      if (write(STDERR_FILENO, piece, strlen(piece)) < 0) _exit(1);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> found = e2e::take_criticals();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "(program:1): Gtk-CRITICAL **: 00:00:00.000: split in three writes");
}

}  // namespace
