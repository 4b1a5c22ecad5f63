// The host's command table for the page's own commands.
#pragma once

#include "shell/app.h"
#include "shell/command.h"

namespace brivane_host {

// Takes get_cli_file, read_md_file, read_file_base64, print_page and
// export_pdf (exact, case-sensitive whole names) and answers them; declines
// every other name, releasing the request, so that the shell answers
// "Command {} not found". The application is reached through the calling
// window.
bool dispatch_command(shell::CommandRequest request);

// The same, with the application given.
bool dispatch_command(shell::App& app, shell::CommandRequest request);

}  // namespace brivane_host
