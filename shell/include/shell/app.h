// The application shell: builder, services (plugins), managed state, the
// command handler and set-up hook, windows, events, menus and the event loop.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/command.h"
#include "shell/context.h"
#include "shell/json.h"
#include "shell/result.h"

namespace shell {

class App;
class WebviewWindow;
class AsyncRuntime;

// A shell service: its commands ("plugin:{name}|{command}") and its hooks.
struct Plugin {
  std::string name;
  std::map<std::string, PluginCommand> commands;
  // Once the application is built, before any window exists.
  std::function<void(App&)> on_setup;
  // For every window, right after it is created and before its page loads.
  std::function<void(App&, WebviewWindow&)> on_window_created;
  // When a window is about to be destroyed (its state is still readable).
  std::function<void(App&, WebviewWindow&)> on_window_closing;
  // Once, before the process exits: flush whatever is pending.
  std::function<void(App&)> on_exit;
};

using SetupHook = std::function<Result<void>(App&)>;

class AppBuilder {
 public:
  AppBuilder& add_plugin(Plugin plugin);

  // One value per type; false when a value of that type is already managed.
  template <class T>
  bool manage_state(T value, std::string type_name) {
    return manage_erased(std::type_index(typeid(T)), std::move(type_name),
                         std::make_shared<T>(std::move(value)));
  }

  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);

 private:
  friend Result<std::unique_ptr<App>> build_app(AppBuilder builder, CompiledAppContext context);
  bool manage_erased(std::type_index type, std::string type_name, std::shared_ptr<void> value);

  std::vector<Plugin> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
};

AppBuilder new_app_builder();

struct MenuEvent {
  std::string id;
};
using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;

// A native menu bar description; built by the host, shown by the shell.
struct MenuItem {
  enum class Kind { Custom, Separator, Undo, Redo, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Custom;
  std::string id;
  std::string label;
  bool enabled = true;
};
struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};
struct MenuBar {
  std::vector<Submenu> submenus;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const CompiledAppContext& context() const { return context_; }

  template <class T>
  T& state() {
    return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
  }

  std::shared_ptr<WebviewWindow> window(const std::string& label) const;
  std::vector<std::shared_ptr<WebviewWindow>> windows() const;

  // Per-user folders named after the application identifier.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_config_dir() const;

  // Delivers an event to every listener in every page. The pages keep their
  // listeners themselves (the core bridge script's registry).
  Result<void> emit_to_all(const std::string& event, const Json& payload);
  // Delivers an event to the listeners in the page of the window `label`
  // only; nothing happens when there is no such window.
  Result<void> emit_to(const std::string& label, const std::string& event, const Json& payload);

  Result<void> set_app_menu(MenuBar menu);
  void on_menu_event(MenuEventHandler handler);

  AsyncRuntime& runtime();

  // Ends the event loop; the process then exits after the services' on_exit hooks.
  void exit(int code = 0);
  bool exit_requested() const { return exit_requested_; }

 private:
  friend Result<std::unique_ptr<App>> build_app(AppBuilder builder, CompiledAppContext context);
  // The steps only the shell's own parts take (shell/src/app_internals.h).
  friend struct AppInternals;
  App() = default;

  CompiledAppContext context_;
  std::vector<Plugin> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  std::map<std::string, std::shared_ptr<WebviewWindow>> windows_;
  std::optional<MenuBar> app_menu_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::unique_ptr<AsyncRuntime> runtime_;
  bool exit_hooks_run_ = false;
  bool exit_requested_ = false;
  // The loop that run_event_loop runs, so exit() can end it; null in tests.
  GMainLoop* main_loop_ = nullptr;
  int exit_code_ = 0;
};

Result<std::unique_ptr<App>> build_app(AppBuilder builder, CompiledAppContext context);

// Runs the GTK main loop until the application exits, then runs the exit hooks
// and ends the process. Never returns.
[[noreturn]] void run_event_loop(std::unique_ptr<App> app);

// For tests: starts the application as run_event_loop would, without taking over
// the loop; the caller iterates the main context and finally calls shutdown_app.
void start_app(App& app);
void shutdown_app(App& app);

}  // namespace shell
