#include "commands.h"

#include "file_commands.h"
#include "opened_file.h"
#include "pdf_export.h"
#include "program_args.h"
#include "shell/async_runtime.h"
#include "shell/webview_window.h"

namespace brivane_host {

namespace {

bool dispatch(shell::App* app, shell::CommandRequest request) {
  const std::string& name = request.name;
  if (name == "get_cli_file") {
    get_cli_file(request, program_args(), app ? &app->state<OpenedFile>() : nullptr);
  } else if (name == "read_md_file") {
    read_md_file(request);
  } else if (name == "read_file_base64") {
    read_file_base64(request);
  } else if (name == "print_page") {
    print_page(request);
  } else if (name == "export_pdf") {
    if (!app) {
      // Without a window there is no application to run the task on, and the
      // task's first step would reject with this same text.
      auto window = shell::command_window_arg(request, "export_pdf", "webviewWindow");
      request.reply.reject(shell::text_to_json_value(window.error()));
      return true;
    }
    shell::AsyncRuntime& runtime = app->runtime();
    runtime.spawn_async(export_pdf_task(runtime, std::move(request), calling_window_target));
  } else {
    return false;
  }
  return true;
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
