// The web context every window shares: the app-internal origin, the
// local-file protocol, and the command bridge from page to host.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/result.h"

namespace shell {

class App;
class WebviewWindow;

Result<void> install_web_context(App& app);
void uninstall_web_context(App& app);

// Start-up scripts and the command bridge of one window's pages.
void attach_page_bridge(App& app, WebviewWindow& window, WebKitUserContentManager* manager);

// True when `uri` is a document of the application's own page.
bool is_local_document(const char* uri);

}  // namespace shell
