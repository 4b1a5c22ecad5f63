// The window-state service: remembers each window's size, position, maximized,
// visible, decorated and fullscreen state in a file in the config folder, and
// applies it when the window is created again.
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/plugins.h"
#include "shell/signal.h"
#include "shell/webview_window.h"
#include "store.h"

namespace shell {
namespace {

// A width or height of 0 means no saved size, which apply skips; x and y are either both set or
// both absent.
struct WindowState {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

Json to_json(const WindowState& s) {
  Json j = {{"width", s.width},     {"height", s.height},       {"maximized", s.maximized},
            {"visible", s.visible}, {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  // A position with only one coordinate is not written.
  if (s.x && s.y) {
    j["x"] = *s.x;
    j["y"] = *s.y;
  }
  return j;
}

// Values that are not objects give nothing; wrong-typed fields fall back to defaults, so {"width":
// "800", "visible": 1} gives width 0 and visible true.
std::optional<WindowState> from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowState s;
  auto integer = [&](const char* key) -> std::optional<int> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<int>();
  };
  auto flag = [&](const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  s.width = integer("width").value_or(0);
  s.height = integer("height").value_or(0);
  s.x = integer("x");
  s.y = integer("y");
  // A lone x or y is discarded so a position is always a pair.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  s.maximized = flag("maximized", false);
  s.visible = flag("visible", true);
  s.decorated = flag("decorated", true);
  s.fullscreen = flag("fullscreen", false);
  return s;
}

// Size and position while the window is neither maximized nor fullscreen, so a
// maximized window comes back at its normal size when it is unmaximized.
struct NormalGeometry {
  int width = 0, height = 0, x = 0, y = 0;
  // False until a configure event or capture is seen while the window is neither maximized nor
  // fullscreen.
  bool known = false;
};

// Tests only the saved top-left corner against each monitor's rectangle, end-exclusive: on a
// 1920x1080 monitor at 0,0 the point 1919,1079 is on it and 1920,0 is not. Without a default
// display the answer is false.
bool point_on_a_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) {
      return true;
    }
  }
  return false;
}

// One instance is shared by the plugin's hooks and commands through a shared_ptr; states_ holds
// the saved state per window label and normal_ the latest normal geometry per label, both guarded
// by mutex_.
class WindowStateService : public std::enable_shared_from_this<WindowStateService> {
 public:
  explicit WindowStateService(WindowStateSettings settings) : settings_(std::move(settings)) {}

  const std::string& filename() const { return settings_.filename; }

  void load(App& app) {
    std::lock_guard lock(mutex_);
    // path_ is set before reading, so later writes still reach the file when this read fails.
    path_ = app.app_config_dir() / settings_.filename;
    auto data = store::read_store_file(path_);
    // states_ then stays empty, and the next write replaces the unreadable file with this
    // session's states.
    if (!data) {
      // The file is only a cache of window geometry: start without it.
      g_warning("%s", data.error().c_str());
      return;
    }
    for (const auto& [label, value] : data->items()) {
      // Entries that do not parse are skipped one by one; the rest are kept.
      if (auto s = from_json(value)) states_[label] = *s;
    }
  }

  void track(WebviewWindow& window) {
    // Denied labels are not tracked, so no normal geometry is recorded for them.
    if (settings_.denylist.contains(window.label())) return;
    std::string label = window.label();
    // The handler holds a weak reference, so a signal fired after the service is gone does
    // nothing.
    std::weak_ptr<WindowStateService> weak = weak_from_this();
    connect_signal<gboolean(GtkWidget*, GdkEvent*)>(
        window.gtk_window(), "configure-event", [weak, label](GtkWidget* widget, GdkEvent*) {
          if (auto self = weak.lock()) self->remember_normal(label, GTK_WINDOW(widget));
          // FALSE lets GTK and other handlers go on processing the event.
          return FALSE;
        });
  }

  void remember_normal(const std::string& label, GtkWindow* window) {
    // Checked before locking; geometry while maximized or fullscreen is ignored, so the last
    // normal size and position stay.
    if (maximized_or_fullscreen(window)) return;
    std::lock_guard lock(mutex_);
    auto& g = normal_[label];
    gtk_window_get_size(window, &g.width, &g.height);
    gtk_window_get_position(window, &g.x, &g.y);
    g.known = true;
  }

  // Takes the window's current state into the saved states, for the aspects in `flags`.
  void capture(WebviewWindow& window, std::uint32_t flags) {
    if (!window.alive() || settings_.denylist.contains(window.label())) return;
    GtkWindow* w = window.gtk_window();
    // Called before taking mutex_, since remember_normal locks it itself and std::mutex is not
    // recursive.
    remember_normal(window.label(), w);
    std::lock_guard lock(mutex_);
    WindowState& s = states_[window.label()];
    // operator[] creates an entry with known false for a label seen for the first time.
    const NormalGeometry& g = normal_[window.label()];
    if (flags & kStateSize) {
      if (g.known) {
        s.width = g.width;
        s.height = g.height;
      } else {
        // Without normal geometry the current size is used, which may be the maximized size.
        gtk_window_get_size(w, &s.width, &s.height);
      }
    }
    // Without normal geometry the position saved earlier, if any, is kept.
    if ((flags & kStatePosition) && g.known) {
      s.x = g.x;
      s.y = g.y;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // An unrealized window has no GdkWindow and reads as neither maximized nor fullscreen.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (flags & kStateMaximized) s.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    if (flags & kStateFullscreen) s.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    if (flags & kStateVisible) s.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    if (flags & kStateDecorations) s.decorated = gtk_window_get_decorated(w);
  }

  void capture_all(App& app, std::uint32_t flags) {
    for (const auto& window : app.windows()) capture(*window, flags);
  }

  Result<void> write() {
    std::lock_guard lock(mutex_);
    // load must have run first; until then there is no file to write to.
    if (path_.empty()) return make_error("the window-state service has not been set up");
    Json data = Json::object();
    // All states are written, including those of labels loaded from the file whose windows are not
    // open now.
    for (const auto& [label, s] : states_) data[label] = to_json(s);
    return store::write_store_file(path_, data);
  }

  // Applies the saved state of the window's label for the aspects in `flags`.
  bool apply(WebviewWindow& window, std::uint32_t flags) {
    std::optional<WindowState> saved;
    {
      std::lock_guard lock(mutex_);
      auto it = states_.find(window.label());
      // Copied out under the lock so the GTK calls below run without it.
      if (it != states_.end()) saved = it->second;
    }
    if (!saved || !window.alive()) return false;
    GtkWindow* w = window.gtk_window();
    if ((flags & kStateDecorations)) gtk_window_set_decorated(w, saved->decorated);
    if ((flags & kStateSize) && saved->width > 0 && saved->height > 0) {
      // The default size covers a window not yet mapped, and the resize one already shown.
      gtk_window_set_default_size(w, saved->width, saved->height);
      gtk_window_resize(w, saved->width, saved->height);
    }
    // A position on a monitor that is no longer there would hide the window.
    if ((flags & kStatePosition) && saved->x && saved->y &&
        point_on_a_monitor(*saved->x, *saved->y)) {
      gtk_window_move(w, *saved->x, *saved->y);
    }
    if (flags & kStateMaximized) {
      if (saved->maximized)
        gtk_window_maximize(w);
      else
        gtk_window_unmaximize(w);
    }
    if (flags & kStateFullscreen) {
      if (saved->fullscreen)
        gtk_window_fullscreen(w);
      else
        gtk_window_unfullscreen(w);
    }
    // Only showing is applied: a window saved while hidden must not come back
    // invisible with no way for the user to reach it.
    if ((flags & kStateVisible) && saved->visible && gtk_widget_get_realized(GTK_WIDGET(w))) {
      // Only a realized window is shown here; a window still being created is left to show itself.
      gtk_widget_show(GTK_WIDGET(w));
    }
    // True whenever a saved state existed, even if `flags` selected nothing.
    return true;
  }

  const WindowStateSettings& settings() const { return settings_; }

 private:
  static bool maximized_or_fullscreen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Before realization only the maximized request can be read, so fullscreen counts as off.
    if (!gdk) return gtk_window_is_maximized(window);
    return gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  }

  WindowStateSettings settings_;
  std::mutex mutex_;
  std::filesystem::path path_;
  std::map<std::string, WindowState> states_;
  std::map<std::string, NormalGeometry> normal_;
};

Result<std::uint32_t> flags_arg(const CommandRequest& request, std::string_view command) {
  auto flags = command_unsigned_arg(request, command, "flags");
  if (!flags) return make_error(flags.error());
  // The 64-bit value is cut to 32 bits and bits outside kStateAll are dropped, so unknown aspects
  // are ignored.
  return static_cast<std::uint32_t>(*flags) & kStateAll;
}

}  // namespace

Plugin window_state_plugin(WindowStateSettings settings) {
  auto service = std::make_shared<WindowStateService>(std::move(settings));
  Plugin plugin;
  plugin.name = "window-state";

  // Loads the saved states that on_window_created later applies.
  plugin.on_setup = [service](App& app) { service->load(app); };

  plugin.on_window_created = [service](App&, WebviewWindow& window) {
    const auto& s = service->settings();
    // Labels in skip_initial_state keep their created state but are still tracked, so their state
    // is saved on close.
    if (!s.skip_initial_state.contains(window.label())) service->apply(window, s.state_flags);
    service->track(window);
  };

  plugin.on_window_closing = [service](App&, WebviewWindow& window) {
    // Each closing window is captured and then the whole file is rewritten.
    service->capture(window, service->settings().state_flags);
    if (auto r = service->write(); !r) g_warning("%s", r.error().c_str());
  };

  plugin.on_exit = [service](App& app) {
    // At exit every open window is captured with the configured flags, then the file is written
    // once.
    service->capture_all(app, service->settings().state_flags);
    if (auto r = service->write(); !r) g_warning("%s", r.error().c_str());
  };

  plugin.commands["filename"] = [service](App&, CommandRequest request) {
    request.reply.resolve(Json(service->filename()));
  };

  plugin.commands["save_window_state"] = [service](App& app, CommandRequest request) {
    auto flags = flags_arg(request, "save_window_state");
    if (!flags) return reply_result(request.reply, make_error(flags.error()));
    // Uses the request's flags instead of the configured ones, for every open window.
    service->capture_all(app, *flags);
    reply_done_or_error(request.reply, service->write());
  };

  plugin.commands["restore_state"] = [service](App& app, CommandRequest request) {
    auto label = command_text_arg(request, "restore_state", "label");
    if (!label) return reply_result(request.reply, make_error(label.error()));
    auto flags = flags_arg(request, "restore_state");
    if (!flags) return reply_result(request.reply, make_error(flags.error()));
    auto window = app.window(*label);
    if (!window) {
      return reply_result(request.reply, make_error("window not found: " + *label));
    }
    // The result of apply is not checked: a label with nothing saved still answers null.
    service->apply(*window, *flags);
    request.reply.resolve(nullptr);
  };
  return plugin;
}

}  // namespace shell
