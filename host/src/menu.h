// The native menu bar and the forwarding of its clicks to the page.
#pragma once

#include "shell/app.h"

namespace brivane_host {

shell::MenuBar app_menu();
shell::Result<void> setup_app(shell::App& app);
void forward_menu_event(shell::App& app, const shell::MenuEvent& event);

}  // namespace brivane_host
