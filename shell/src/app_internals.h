// The application's steps that only the shell's own parts take, apart from its
// public face: the page's requests (from the web context), a window's closing
// (from the window), menu clicks (from the menu bar) and the event loop's
// steps (from run_event_loop and the tests' start_app and shutdown_app).
#pragma once

#include <glib.h>

#include <string>

#include "shell/app.h"

namespace shell {

struct AppInternals {
  // Judges a command the page sent and hands it to its service or to the
  // application's own handler; every request is answered.
  static void handle_page_request(App& app, CommandRequest request, const CommandOrigin& origin);

  // A window is about to close (its state is still readable), or it is gone.
  static void window_closing(App& app, WebviewWindow& window);
  static void window_destroyed(App& app, const std::string& label);

  // A custom menu item was activated.
  static void deliver_menu_event(App& app, const MenuEvent& event);

  // The loop runs: the windows are created and the set-up hook runs.
  static void loop_ready(App& app);
  // Once, before the process exits: the services' on_exit hooks.
  static void run_exit_hooks(App& app);
  static void set_main_loop(App& app, GMainLoop* loop) { app.main_loop_ = loop; }
  static int exit_code(const App& app) { return app.exit_code_; }
};

}  // namespace shell
