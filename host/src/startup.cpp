/*
 * Starts the host process. guarded_entry records the arguments and turns an exception that escapes
 * start-up into exit status 101. run_with assembles the builder, builds the compiled context on a
 * named thread with its own stack size, then builds the application and hands it to the event
 * loop. The steps come from a StartupSteps record, so default_startup_steps wires in the shell's
 * functions and tests pass their own.
 */
#include "startup.h"

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "menu.h"
#include "opened_file.h"
#include "program_args.h"
#include "shell/panic.h"
#include "shell/plugins.h"
#include "shell/thread.h"

namespace brivane_host {

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.context_body = context_thread_body;
  steps.build = [](shell::AppBuilder b, shell::CompiledAppContext c) {
    return shell::build_app(std::move(b), std::move(c));
  };
  steps.run_loop = [](std::unique_ptr<shell::App> app) { shell::run_event_loop(std::move(app)); };
  return steps;
}

shell::CompiledAppContext context_thread_body(shell::EmbeddedAssetTable assets) {
  return build_app_context(assets);
}

shell::AppBuilder assemble_builder() {
  shell::AppBuilder builder = shell::new_app_builder();
  builder.add_plugin(shell::opener_plugin());
  builder.add_plugin(shell::store_plugin());
  builder.add_plugin(shell::dialog_plugin());
  builder.add_plugin(shell::window_state_plugin(shell::WindowStateSettings{}));
  // manage_state gives false for a second value of the same type, and that duplicate becomes a
  // panic here instead of being skipped.
  if (!builder.manage_state(OpenedFile{}, "brivane_host::OpenedFile")) {
    shell::panic(
        fmt::format("state for type '{}' is already being managed", "brivane_host::OpenedFile"));
  }
  builder.invoke_handler(
      [](shell::CommandRequest request) { return dispatch_command(std::move(request)); });
  builder.setup(setup_app);
  return builder;
}

void run_with(const StartupSteps& steps) {
  shell::AppBuilder builder = assemble_builder();
  shell::EmbeddedAssetTable assets = embedded_asset_table();

  auto body = steps.context_body;
  // The asset table is copied into the lambda; it holds only references to constant data.
  auto thread = shell::spawn_named_thread<shell::CompiledAppContext>(
      "context-build", steps.context_stack, [body, assets] { return body(assets); });
  // A failure to spawn the thread is a panic, which guarded_entry turns into status 101.
  if (!thread) shell::panic("unable to create thread with 8MiB stack: " + thread.error());
  // join gives none when the body panicked; that path writes its own message and exits with 101
  // directly instead of throwing.
  std::optional<shell::CompiledAppContext> context = thread->join();
  if (!context) {
    std::fputs("building the compiled application context panicked\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }

  auto app = steps.build(std::move(builder), std::move(*context));
  if (!app) shell::panic("error while building the application: " + app.error());
  steps.run_loop(std::move(app).value());
  // The event loop ends the process; reaching here means it returned early.
  std::exit(0);
}

void run() { run_with(default_startup_steps()); }

void host_main() { run(); }

namespace {

// A panic that escapes start-up is written out and becomes exit status 101.
int guarded_entry(int argc, char** argv, const std::function<void()>& body) {
  set_program_args(argc, argv);
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 101;
  } catch (...) {
    std::fputs("start-up failed\n", stderr);
    return 101;
  }
  return 0;
}

}  // namespace

int program_entry(int argc, char** argv) { return guarded_entry(argc, argv, host_main); }

int program_entry_with(int argc, char** argv, const StartupSteps& steps) {
  // The steps are captured by reference; this is sound because guarded_entry runs the body before
  // it returns.
  return guarded_entry(argc, argv, [&] { run_with(steps); });
}

}  // namespace brivane_host
