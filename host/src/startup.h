// Process start-up: the entry, and the assembly of the application.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app_context.h"
#include "shell/app.h"

namespace brivane_host {

inline constexpr std::size_t kContextThreadStack = 0x800000;  // 8 MiB

// What start-up calls, replaceable so that its failures can be tested.
struct StartupSteps {
  std::function<shell::CompiledAppContext(shell::EmbeddedAssetTable)> context_body;
  std::size_t context_stack = kContextThreadStack;
  std::function<shell::Result<std::unique_ptr<shell::App>>(shell::AppBuilder,
                                                           shell::CompiledAppContext)>
      build;
  std::function<void(std::unique_ptr<shell::App>)> run_loop;
};

StartupSteps default_startup_steps();

// The body of the context thread: builds the compiled context from the table.
shell::CompiledAppContext context_thread_body(shell::EmbeddedAssetTable assets);

// Registers the services, state, command table and set-up hook in their order.
shell::AppBuilder assemble_builder();

// Assembles the builder, builds the compiled context on a thread of its own
// (exit status 101 when that thread panics), builds the application and runs
// its event loop, which ends the process. Never returns normally; the other
// failures escape as shell::Panic.
[[noreturn]] void run_with(const StartupSteps& steps);
[[noreturn]] void run();
void host_main();
int program_entry(int argc, char** argv);
// program_entry with replaced steps (tests).
int program_entry_with(int argc, char** argv, const StartupSteps& steps);

}  // namespace brivane_host
