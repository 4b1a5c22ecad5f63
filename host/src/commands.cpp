#include "commands.h"

#include <string_view>

#include "file_commands.h"
#include "opened_file.h"
#include "pdf_export.h"
#include "program_args.h"
#include "shell/async_runtime.h"
#include "shell/webview_window.h"

namespace brivane_host {

namespace {

// A command's body. `app` is null when the request came without a window.
using CommandHandler = void (*)(shell::App* app, shell::CommandRequest request);

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
};

void run_export_pdf(shell::App* app, shell::CommandRequest request) {
  if (!app) {
    // Without a window there is no application to run the task on, and the
    // task's first step would reject with this same text.
    auto window = shell::command_window_arg(request, "export_pdf", "webviewWindow");
    request.reply.reject(shell::text_to_json_value(window.error()));
    return;
  }
  shell::AsyncRuntime& runtime = app->runtime();
  runtime.spawn_async(export_pdf_task(runtime, std::move(request), calling_window_target));
}

constexpr CommandEntry kCommands[] = {
    {"get_cli_file",
     [](shell::App* app, shell::CommandRequest request) {
       get_cli_file(request, program_args(), app ? &app->state<OpenedFile>() : nullptr);
     }},
    {"read_md_file", [](shell::App*, shell::CommandRequest request) { read_md_file(request); }},
    {"read_file_base64",
     [](shell::App*, shell::CommandRequest request) { read_file_base64(request); }},
    {"print_page", [](shell::App*, shell::CommandRequest request) { print_page(request); }},
    {"export_pdf", run_export_pdf},
};

// Names are matched whole and case-sensitively.
bool dispatch(shell::App* app, shell::CommandRequest request) {
  for (const CommandEntry& command : kCommands) {
    if (command.name == request.name) {
      command.handler(app, std::move(request));
      return true;
    }
  }
  return false;
}

}  // namespace

bool dispatch_command(shell::CommandRequest request) {
  shell::App* app = request.window ? &request.window->app() : nullptr;
  return dispatch(app, std::move(request));
}

bool dispatch_command(shell::App& app, shell::CommandRequest request) {
  return dispatch(&app, std::move(request));
}

}  // namespace brivane_host
