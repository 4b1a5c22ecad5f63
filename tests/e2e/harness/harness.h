// End-to-end harness: assembles the real application (shell, services, host
// commands, embedded page, WebKitGTK) in this process under the X server of
// $DISPLAY, drives it as a user would and reads the page's state by evaluating
// script in it.
//
// Link a test with `e2e_harness` and do not link gtest_main: the harness's own
// main gives every test process fresh XDG folders before GLib reads them.
#pragma once

#include <gdk/gdk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/webview_window.h"

namespace e2e {

using shell::Json;

// The temporary XDG folders of this test process.
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_config_home();
// A fresh temporary folder, removed when the process exits.
std::filesystem::path make_temp_dir(const std::string& tag = "e2e");
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// Runs a command line (a tool such as pdftotext) and gives what it printed
// on standard output; "" when it could not start.
std::string run_tool(const std::string& command_line);
// The path quoted for a command line.
std::string quoted(const std::filesystem::path& path);

// The settings file of the store service and the window-state file.
std::filesystem::path settings_file();
std::filesystem::path window_state_file();

// What a drag carries, as the program it comes from offers it: a file
// manager's files and a browser's link as a URI list (with the link's text),
// a text selection as text alone.
struct DragOffer {
  std::vector<std::string> uris;
  std::string text;
};

// How the drag's source saw it end.
struct DragOutcome {
  bool ended = false;     // the drag is over
  bool accepted = false;  // a drop was taken (not refused, not cancelled)
};

struct Options {
  double ready_timeout = 120;  // seconds until the page has started
  // Wait until the page script has finished start-up (the content area holds
  // something); off for tests that check the moments before.
  bool wait_for_content = true;
  // Changes the application before it is built, such as a command handler of
  // the test's own in front of the host's.
  std::function<void(shell::AppBuilder&)> adjust_builder;
};

class Harness {
 public:
  // `args` are the program arguments after the program path.
  explicit Harness(std::vector<std::string> args = {}, Options options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  shell::App& app() { return *app_; }
  shell::WebviewWindow& window();
  WebKitWebView* webview() { return window().webview(); }
  GtkWindow* gtk_window() { return window().gtk_window(); }

  // True once the application has been asked to exit (its window closed).
  bool exited() const;

  // Runs the main loop until `pred` holds or the time is up; returns pred().
  bool wait_until(const std::function<bool()>& pred, double timeout_s = 10);
  // Runs the main loop for a while.
  void pump(double seconds);
  // Runs the main loop until it has had nothing to do for `quiet_s` (at most
  // five seconds).
  void settle(double quiet_s = 0.1);

  // Runs `body` as the body of an async function in the page and gives its
  // JSON result. A throw or rejection in the page throws std::runtime_error.
  Json eval(const std::string& body, double timeout_s = 20);
  // Polls `expression` until it is truthy; false on time-out.
  bool wait_js(const std::string& expression, double timeout_s = 10);

  // Console messages of error level logged by the page, in order, each the
  // arguments joined by " " (errors as their String form).
  std::vector<std::string> console_errors();

  // Real input through GTK's event path into the web view.
  void key(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
  // The same, delivered to another top-level window (a dialog of the program).
  void key_to(GtkWidget* toplevel, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
  void type_text_to(GtkWidget* toplevel, const std::string& text);
  void type_text(const std::string& text);
  void click(double x, double y, guint button = 1, GdkModifierType modifiers = GdkModifierType(0));
  void mouse_down(double x, double y, guint button = 1);
  void mouse_move(double x, double y);
  void mouse_up(double x, double y, guint button = 1);
  // Clicks the element matched by `selector` at its centre.
  void click_element(const std::string& selector, GdkModifierType modifiers = GdkModifierType(0));

  // Drags `offer` with the real pointer from a small window of this process
  // over the web view through `points` (web-view coordinates) and releases the
  // button on the last of them; with `drop` false the pointer goes back to the
  // source window first, so the drag leaves the view and ends without a drop.
  // `at_point`, when given, runs once the pointer is on each point (with its
  // index), for the test to wait there until the page has heard of it.
  DragOutcome drag_onto_view(const DragOffer& offer, const std::vector<GdkPoint>& points,
                             bool drop = true,
                             const std::function<void(size_t)>& at_point = nullptr);
  // Real key presses through the X server into the focused window, in
  // xdotool's names ("F10", "ctrl+d").
  void real_keys(const std::string& keys);
  // Real pointer clicks at a point of a widget of the window.
  void real_click(GtkWidget* widget, int x, int y);

  // Activates the custom menu item with this id as a click on it would.
  bool activate_menu_item(const std::string& id);
  // Labels of the menu bar: submenu titles and their items, as GTK shows them.
  Json menu_structure();

  // Closes the window as the window manager's close button would.
  void close_window();

 private:
  void run_xdotool(const std::vector<std::string>& args, double timeout_s);
  void send_button(GdkEventType type, double x, double y, guint button, GdkModifierType mods);

  std::unique_ptr<shell::App> app_;
  bool shut_down_ = false;
};

// Events of the page recorded by the harness's own start-up script.
inline constexpr const char* kConsoleRecorder = "__e2eConsoleErrors";

}  // namespace e2e
