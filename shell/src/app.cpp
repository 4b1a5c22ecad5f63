/*
 * Assembles the application from a builder and a compiled context, owns its windows by label, and
 * routes page commands, menu events and emitted events to plugins and handlers. build_app checks
 * its inputs, puts the two core plugins before the application's, installs the web context and
 * runs each plugin's setup. run_event_loop then creates the main loop and posts loop_ready, so
 * windows are made and the setup hook runs from inside the loop. When the last window is destroyed
 * or a SIGTERM/SIGINT arrives, exit quits the loop; exit hooks and pending main-loop work then run
 * before the process exits with the recorded code.
 */
#include "shell/app.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <fmt/format.h>
#include <cstdio>

#include "app_internals.h"
#include "shell/async_runtime.h"
#include "shell/gobject_ptr.h"
#include "shell/main_loop.h"
#include "shell/panic.h"
#include "shell/webview_window.h"
#include "web_context.h"

namespace shell {

Plugin window_core_plugin();
Plugin event_core_plugin();

AppBuilder new_app_builder() { return AppBuilder{}; }

AppBuilder& AppBuilder::add_plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// emplace keeps the first value stored for a type: registering the same type again returns false
// and leaves the earlier value in place.
bool AppBuilder::manage_erased(std::type_index type, std::string /*type_name*/,
                               std::shared_ptr<void> value) {
  return states_.emplace(type, std::move(value)).second;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> build_app(AppBuilder builder, CompiledAppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  if (!context.assets) return make_error("the context holds no asset table");
  if (!context.permissions) return make_error("the context holds no permission authority");

  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  // The shell's own core services come first, then the application's.
  app->plugins_.push_back(window_core_plugin());
  app->plugins_.push_back(event_core_plugin());
  for (Plugin& p : builder.plugins_) app->plugins_.push_back(std::move(p));
  app->states_ = std::move(builder.states_);
  app->command_handler_ = std::move(builder.command_handler_);
  app->setup_hook_ = std::move(builder.setup_hook_);
  app->runtime_ = std::make_unique<AsyncRuntime>();

  // A failure here returns early, so the partly built App is destroyed and its destructor still
  // calls uninstall_web_context; no plugin's on_setup has run yet.
  if (auto r = install_web_context(*app); !r) return make_error(r.error());
  for (Plugin& p : app->plugins_) {
    if (p.on_setup) p.on_setup(*app);
  }
  return app;
}

// The windows are moved out first so that windows_ is already empty while they are released;
// window_destroyed, if reached then, finds no entry and calls no exit. All windows go before the
// web context is uninstalled.
App::~App() {
  auto windows = std::move(windows_);
  windows_.clear();
  windows.clear();
  uninstall_web_context(*this);
}

AsyncRuntime& App::runtime() { return *runtime_; }

std::shared_ptr<WebviewWindow> App::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WebviewWindow>> App::windows() const {
  std::vector<std::shared_ptr<WebviewWindow>> list;
  for (const auto& [label, window] : windows_) list.push_back(window);
  return list;
}

std::filesystem::path App::app_data_dir() const {
  // The identifier names the folder under the user's data folder, e.g. identifier "demo" gives
  // "<user data dir>/demo"; app_config_dir does the same under the config folder.
  return std::filesystem::path(g_get_user_data_dir()) / context_.config.identifier;
}

std::filesystem::path App::app_config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / context_.config.identifier;
}

namespace {

// Both values pass through Json::dump, so the event name becomes an escaped JavaScript string
// literal and the payload compact JSON, with invalid UTF-8 replaced rather than thrown on. The &&
// guard makes the script do nothing on a page without the bridge object.
std::string emit_script(const std::string& event, const Json& payload) {
  return fmt::format("window.__hostBridgeInternal && window.__hostBridgeInternal.emit({}, {});",
                     Json(event).dump(),
                     payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

// An unknown label counts as success: nothing is sent and no error is given.
Result<void> App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return {};
  return it->second->eval(emit_script(event, payload));
}

// Every window is tried even after one fails; the result is the last failure, or success when none
// failed.
Result<void> App::emit_to_all(const std::string& event, const Json& payload) {
  std::string script = emit_script(event, payload);
  Result<void> outcome;
  for (const auto& [label, window] : windows_) {
    if (auto r = window->eval(script); !r) outcome = r;
  }
  return outcome;
}

void App::on_menu_event(MenuEventHandler handler) { menu_handlers_.push_back(std::move(handler)); }

void AppInternals::deliver_menu_event(App& app, const MenuEvent& event) {
  for (const auto& handler : app.menu_handlers_) handler(app, event);
}

void App::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  if (main_loop_) g_main_loop_quit(main_loop_);
}

void AppInternals::handle_page_request(App& app, CommandRequest request,
                                       const CommandOrigin& origin) {
  // A copy that stays here while the request itself moves on into a handler,
  // so that a handler that throws is answered with the exception's text.
  const Reply reply = request.reply;
  try {
    // A refusal goes to the page as the rejection text and no handler runs.
    auto judged = app.context_.permissions->resolve(request.name, origin);
    if (!judged) {
      reply.reject(Json(judged.error()));
      return;
    }
    request.permissions = std::move(judged).value();
    const std::string not_found = fmt::format("Command {} not found", request.name);
    // The name has the form "plugin:NAME|COMMAND"; substr(7) drops "plugin:", so
    // "plugin:store|get" looks up command "get" in the first plugin named "store". A name with no
    // '|', no such plugin or no such command is rejected as "Command plugin:store|get not found".
    if (request.name.starts_with("plugin:")) {
      std::string_view key = std::string_view(request.name).substr(7);
      auto bar = key.find('|');
      if (bar != std::string_view::npos) {
        std::string_view plugin = key.substr(0, bar);
        std::string command(key.substr(bar + 1));
        for (Plugin& p : app.plugins_) {
          if (p.name != plugin) continue;
          auto it = p.commands.find(command);
          if (it == p.commands.end()) break;
          it->second(app, std::move(request));
          return;
        }
      }
      reply.reject(Json(not_found));
      return;
    }
    // A handler that returns false has not taken the request, and the page gets the same not-found
    // text.
    if (!app.command_handler_ || !app.command_handler_(std::move(request)))
      reply.reject(Json(not_found));
  } catch (const std::exception& e) {
    // Nothing escapes into the web view's callback; the page gets the text.
    reply.reject(Json(std::string(e.what())));
  } catch (...) {
    // No text to give: the reply rejects once its last copy goes.
  }
}

void AppInternals::loop_ready(App& app) {
  // Each window is stored in windows_ before the plugins' on_window_created hooks run, and is
  // shown before its start page loads; definitions with create false are skipped.
  for (const WindowDefinition& def : app.context_.config.windows) {
    if (!def.create) continue;
    auto window = std::make_shared<WebviewWindow>(app, def);
    app.windows_[def.label] = window;
    for (Plugin& p : app.plugins_) {
      if (p.on_window_created) p.on_window_created(app, *window);
    }
    if (def.visible) gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
    window->load_start_page(def.url);
  }
  if (app.setup_hook_) {
    Result<void> r = app.setup_hook_(app);
    // A setup error becomes a panic with the nested text "Failed to setup app: error encountered
    // during setup hook: <error>", which start_app turns into exit status 101.
    if (!r) {
      panic(fmt::format("Failed to setup app: {}",
                        fmt::format("error encountered during setup hook: {}", r.error())));
    }
  }
}

void AppInternals::window_closing(App& app, WebviewWindow& window) {
  for (Plugin& p : app.plugins_) {
    if (p.on_window_closing) p.on_window_closing(app, window);
  }
}

void AppInternals::window_destroyed(App& app, const std::string& label) {
  auto it = app.windows_.find(label);
  if (it == app.windows_.end()) return;
  // keep holds the window until this function returns, so erasing the map entry does not destroy
  // it mid-call. Removing the last window ends the app with code 0.
  auto keep = it->second;
  app.windows_.erase(it);
  if (app.windows_.empty()) app.exit(0);
}

void AppInternals::run_exit_hooks(App& app) {
  // The flag makes every later call a no-op, so each plugin's on_exit runs at most once.
  if (app.exit_hooks_run_) return;
  app.exit_hooks_run_ = true;
  for (Plugin& p : app.plugins_) {
    if (p.on_exit) p.on_exit(app);
  }
}

void start_app(App& app) {
  App* target = &app;
  // Posting rather than calling directly makes loop_ready run only once g_main_loop_run has
  // started. The raw pointer requires the App to outlive the loop.
  post_to_main([target] {
    try {
      AppInternals::loop_ready(*target);
    } catch (const Panic& p) {
      // A panic inside the loop cannot unwind through GTK: report it and end
      // the process as every other start-up failure does.
      std::fprintf(stderr, "%s\n", p.what());
      std::fflush(stderr);
      std::_Exit(101);
    }
  });
}

void shutdown_app(App& app) {
  AppInternals::run_exit_hooks(app);
  // Let pending replies and saves run before the windows go.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

[[noreturn]] void run_event_loop(std::unique_ptr<App> app) {
  OwnedPtr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  AppInternals::set_main_loop(*app, loop.get());
  // A terminated process still saves what is pending, as a closed window does.
  auto on_signal = [](gpointer data) -> gboolean {
    static_cast<App*>(data)->exit(0);
    // Returning G_SOURCE_CONTINUE keeps the handler, so a second signal calls exit again.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, app.get());
  g_unix_signal_add(SIGINT, on_signal, app.get());
  start_app(*app);
  g_main_loop_run(loop.get());
  // The loop pointer is cleared before the loop is freed, so a later exit() does not quit a freed
  // loop.
  AppInternals::set_main_loop(*app, nullptr);
  loop.reset();
  int code = AppInternals::exit_code(*app);
  // Exit hooks run before mark_main_loop_ended, so work they post can still run in the drain; the
  // App is released explicitly because std::exit does not destroy local objects.
  shutdown_app(*app);
  mark_main_loop_ended();
  app.reset();
  std::exit(code);
}

}  // namespace shell
