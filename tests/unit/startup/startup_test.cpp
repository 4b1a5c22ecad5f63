/*
 * Runs the program entry with replaceable startup steps and checks its exit status in child
 * processes. Each failure case breaks one step and expects status 101 with a matching stderr text.
 * Another test checks that the built context reaches the build step whole. The last test checks
 * that the assembled builder already manages OpenedFile.
 */
#include <gtest/gtest.h>

#include "shell/panic.h"
#include "opened_file.h"
#include "startup.h"

namespace {

using brivane_host::StartupSteps;

// Steps that never reach a window: the loop is replaced by a marker exit.
StartupSteps steps_without_loop() {
  StartupSteps steps = brivane_host::default_startup_steps();
  steps.build = [](shell::AppBuilder, shell::CompiledAppContext) {
    return shell::Result<std::unique_ptr<shell::App>>(shell::make_error("unused"));
  };
  // Exit status 7 matches no expected status, so reaching the loop makes any of these tests fail.
  steps.run_loop = [](std::unique_ptr<shell::App>) { std::exit(7); };
  return steps;
}

int entry(const StartupSteps& steps) {
  char name[] = "brivane";
  char* argv[] = {name, nullptr};
  return brivane_host::program_entry_with(1, argv, steps);
}

struct FailureCase {
  const char* name;
  std::function<void(StartupSteps&)> break_step;
  const char* stderr_pattern;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, EndsWithStatus101AndItsText) {
  // The threadsafe style re-runs the test binary for the child process, which suits startup code
  // that creates threads.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  StartupSteps steps = steps_without_loop();
  GetParam().break_step(steps);
  // Wrapping the call in std::exit turns the status returned by the entry into the child's exit
  // code.
  EXPECT_EXIT(std::exit(entry(steps)), testing::ExitedWithCode(101), GetParam().stderr_pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFailure,
    testing::Values(
        FailureCase{"ContextThreadCannotStart",
                    [](StartupSteps& s) { s.context_stack = std::size_t{1} << 60; },
                    "unable to create thread with 8MiB stack: .*\\(os error [0-9]+\\)"},
        FailureCase{"ContextBuildPanics",
                    [](StartupSteps& s) {
                      // A panic while the context is being built must be reported as a line naming
                      // that step.
                      s.context_body = [](shell::EmbeddedAssetTable) -> shell::CompiledAppContext {
                        shell::panic("boom in the context");
                      };
                    },
                    "^building the compiled application context panicked\n$"},
        FailureCase{"AppCannotBeBuilt",
                    [](StartupSteps& s) {
                      s.build = [](shell::AppBuilder, shell::CompiledAppContext) {
                        return shell::Result<std::unique_ptr<shell::App>>(
                            shell::make_error("no display"));
                      };
                    },
                    "error while building the application: no display"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, ContextIsBuiltOnItsOwnThreadBeforeTheApplication) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  StartupSteps steps = steps_without_loop();
  // Exiting from the build step with 3 or 5 shows the step was reached; 5 means the context
  // arrived with one window, assets and permissions.
  steps.build = [](shell::AppBuilder, shell::CompiledAppContext ctx) {
    // The context reached the build step whole.
    if (ctx.config.windows.size() != 1 || !ctx.assets || !ctx.permissions) std::exit(3);
    std::exit(5);
    // Never runs; it only gives the lambda its return type.
    return shell::Result<std::unique_ptr<shell::App>>(shell::make_error("unreachable"));
  };
  EXPECT_EXIT(std::exit(entry(steps)), testing::ExitedWithCode(5), "");
}

TEST(Startup, OpenedFileIsManagedOnce) {
  shell::AppBuilder builder = brivane_host::assemble_builder();
  // False is expected because assemble_builder has already registered OpenedFile, so a second
  // registration is refused.
  EXPECT_FALSE(builder.manage_state(brivane_host::OpenedFile{}, "brivane_host::OpenedFile"));
}

}  // namespace
