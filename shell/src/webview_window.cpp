#include "shell/webview_window.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "app_internals.h"
#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/main_loop.h"
#include "shell/signal.h"
#include "shell/webview_pdf.h"
#include "web_context.h"

namespace shell {
namespace {

// GTK opens the menu bar on F10 before the focused web view sees the key. The
// page handles every key itself (the menu only shows them), so F10 goes to the
// web view as any other key does; the mouse still opens the menu. A menu bar
// is only ever added after the window is made, so this runs before the bar's
// own key handler on the window.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event) {
  if (event->keyval != GDK_KEY_F10 || (event->state & gtk_accelerator_get_default_mod_mask()) != 0)
    return FALSE;
  gtk_window_propagate_key_event(GTK_WINDOW(window), event);
  return TRUE;
}

// With drag and drop enabled, drops on the window are the shell's: the web
// view never sees a drag, so it can neither load a dropped file or link nor
// take dropped text. The window's page hears of drags through four events:
//   "drag-enter" {paths, position}  a drag has come over the view;
//   "drag-over"  {position}         it has moved;
//   "drag-drop"  {paths, position}  it was dropped (no "drag-leave" follows);
//   "drag-leave" null               it has left, or ended, without a drop.
// `paths` are the local files the drag carries (none for text or web links);
// `position` {x, y} is in physical pixels from the view's top-left corner.
class DropSite : public std::enable_shared_from_this<DropSite> {
 public:
  DropSite(App& app, std::string label, GtkWidget* view)
      : app_(app), label_(std::move(label)), view_(view) {}

  static void attach(App& app, const std::string& label, GtkWidget* view) {
    auto site = std::make_shared<DropSite>(app, label, view);
    // Our own site replaces the engine's; the handlers below run before the
    // engine's and keep every drag signal from reaching them.
    gtk_drag_dest_set(view, GtkDestDefaults(0), nullptr, 0,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_drag_dest_add_uri_targets(view);
    connect_signal<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
        view, "drag-motion",
        [site](GtkWidget*, GdkDragContext* context, gint x, gint y, guint time) {
          site->motion(context, x, y, time);
          return TRUE;
        });
    connect_signal<void(GtkWidget*, GdkDragContext*, guint)>(
        view, "drag-leave", [site](GtkWidget* widget, GdkDragContext* context, guint) {
          g_signal_stop_emission_by_name(widget, "drag-leave");
          site->leave(context);
        });
    connect_signal<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
        view, "drag-drop", [site](GtkWidget*, GdkDragContext* context, gint x, gint y, guint time) {
          site->drop(context, x, y, time);
          return TRUE;
        });
    connect_signal<void(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
        view, "drag-data-received",
        [site](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
               guint, guint time) {
          g_signal_stop_emission_by_name(widget, "drag-data-received");
          site->data_received(context, data, time);
        });
  }

 private:
  static GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

  // The shell takes what is dropped and never moves or deletes it.
  static GdkDragAction action_for(GdkDragContext* context) {
    GdkDragAction offered = gdk_drag_context_get_actions(context);
    if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
    if (offered & GDK_ACTION_LINK) return GDK_ACTION_LINK;
    return gdk_drag_context_get_suggested_action(context);
  }

  Json position(gint x, gint y) const {
    int scale = gtk_widget_get_scale_factor(view_);
    return {{"x", x * scale}, {"y", y * scale}};
  }

  void motion(GdkDragContext* context, gint x, gint y, guint time) {
    // Passing from the view onto a part of it and back sends a leave and a
    // motion in one turn of the loop: the drag goes on.
    leave_pending_ = false;
    position_ = position(x, y);
    if (context != drag_.get()) {
      begin(context, time);
    } else if (entered_) {
      emit("drag-over", {{"position", position_}});
    }
    gdk_drag_status(context, action_for(context), time);
  }

  void begin(GdkDragContext* context, guint time) {
    if (drag_ && entered_) emit("drag-leave", nullptr);
    drag_ = retain(context);
    ++serial_;
    enter_position_ = position_;
    paths_.reset();
    entered_ = dropped_ = false;
    if (g_list_find(gdk_drag_context_list_targets(context), uri_list())) {
      gtk_drag_get_data(view_, context, uri_list(), time);
    } else {
      paths_.emplace();
      enter();
    }
  }

  void enter() {
    if (entered_) return;
    entered_ = true;
    emit("drag-enter", {{"paths", *paths_}, {"position", enter_position_}});
  }

  // GTK sends a leave right before every drop: only a leave that no drop or
  // motion follows in the same turn of the loop is the drag leaving.
  void leave(GdkDragContext* context) {
    if (context != drag_.get()) return;
    leave_pending_ = true;
    post_to_main([self = weak_from_this(), serial = serial_] {
      auto site = self.lock();
      if (!site || !site->leave_pending_ || site->serial_ != serial) return;
      if (site->entered_) site->emit("drag-leave", nullptr);
      site->end();
    });
  }

  void drop(GdkDragContext* context, gint x, gint y, guint time) {
    leave_pending_ = false;
    position_ = position(x, y);
    if (context != drag_.get()) begin(context, time);
    dropped_ = true;
    if (paths_) finish(time);
  }

  void data_received(GdkDragContext* context, GtkSelectionData* data, guint time) {
    if (context != drag_.get() || paths_) return;
    paths_.emplace();
    GStrvPtr uris(gtk_selection_data_get_uris(data));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
      GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
      if (path) paths_->push_back(path.get());
    }
    if (leave_pending_) return;
    enter();
    if (dropped_) finish(time);
  }

  void finish(guint time) {
    enter();
    emit("drag-drop", {{"paths", *paths_}, {"position", position_}});
    gtk_drag_finish(drag_.get(), TRUE, FALSE, time);
    end();
  }

  void end() {
    drag_.reset();
    paths_.reset();
    entered_ = dropped_ = leave_pending_ = false;
  }

  void emit(const char* event, const Json& payload) { (void)app_.emit_to(label_, event, payload); }

  App& app_;
  std::string label_;
  GtkWidget* view_;
  GObjectPtr<GdkDragContext> drag_;                // the drag over the view, if any
  unsigned serial_ = 0;                            // counts the drags
  std::optional<std::vector<std::string>> paths_;  // once the drag's data has come
  Json enter_position_;
  Json position_;
  bool entered_ = false;        // "drag-enter" sent
  bool dropped_ = false;        // dropped; finished once the data has come
  bool leave_pending_ = false;  // left; a drop or motion in the same turn cancels it
};

}  // namespace

WebviewWindow::WebviewWindow(App& app, const WindowDefinition& def) : app_(app), label_(def.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, def.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(def.width), static_cast<int>(def.height));
  gtk_window_set_resizable(window_, def.resizable);
  gtk_window_set_decorated(window_, def.decorations);
  gtk_window_set_deletable(window_, def.closable);
  gtk_window_set_keep_above(window_, def.always_on_top);
  gtk_window_set_keep_below(window_, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar);
  gtk_window_set_accept_focus(window_, def.focusable);
  if (def.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (def.x && def.y) gtk_window_move(window_, static_cast<int>(*def.x), static_cast<int>(*def.y));
  if (def.min_width || def.min_height || def.max_width || def.max_height) {
    GdkGeometry geometry{};
    int mask = 0;
    if (def.min_width || def.min_height) {
      geometry.min_width = static_cast<int>(def.min_width.value_or(0));
      geometry.min_height = static_cast<int>(def.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_width || def.max_height) {
      geometry.max_width = static_cast<int>(def.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(def.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(mask));
  }
  if (def.maximized) gtk_window_maximize(window_);
  if (def.fullscreen) gtk_window_fullscreen(window_);
  if (def.theme) set_theme(*def.theme);

  const WindowIcon& icon = app.context().default_window_icon;
  if (icon.rgba.size() == std::size_t(icon.width) * icon.height * 4 && icon.width > 0) {
    // The pixels live in read-only data for the life of the process.
    GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window_, pixbuf.get());
  }

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  GObjectPtr<WebKitUserContentManager> manager = adopt(webkit_user_content_manager_new());
  manager_ = manager.get();
  webview_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager.get()));
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_javascript(settings, !def.javascript_disabled);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (def.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (def.user_agent) webkit_settings_set_user_agent(settings, def.user_agent->c_str());
  // New windows requested by the page (target "_blank" without the opener taking
  // the click) are not created: the viewer has one window.
  connect_signal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      webview_, "create",
      [](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; });
  watch_page_prints(webview_);
  connect_signal<gboolean(GtkWidget*, GdkEventKey*)>(window_, "key-press-event", on_key_press);
  if (def.drag_drop_enabled) DropSite::attach(app, label_, GTK_WIDGET(webview_));
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(webview_), TRUE, TRUE, 0);

  // Plugins read the window's state while it still exists.
  connect_signal<gboolean(GtkWidget*, GdkEvent*)>(window_, "delete-event",
                                                  [this](GtkWidget*, GdkEvent*) -> gboolean {
                                                    AppInternals::window_closing(app_, *this);
                                                    return FALSE;
                                                  });
  connect_signal<void(GtkWidget*)>(window_, "destroy", [this](GtkWidget*) {
    // The application may drop this window; the label outlives it.
    std::string label = label_;
    forget_widgets();
    AppInternals::window_destroyed(app_, label);
  });
}

WebviewWindow::~WebviewWindow() {
  if (window_) {
    GtkWidget* w = GTK_WIDGET(window_);
    forget_widgets();
    gtk_widget_destroy(w);
  }
}

void WebviewWindow::forget_widgets() {
  window_ = nullptr;
  webview_ = nullptr;
  menu_bar_ = nullptr;
  box_ = nullptr;
}

void WebviewWindow::load_start_page(const std::string& url) {
  if (!webview_) return;
  attach_page_bridge(app_, *this, manager_);
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  webkit_web_view_load_uri(webview_, fmt::format("{}/{}", kAppOrigin, path).c_str());
}

Result<void> WebviewWindow::eval(std::string script) {
  auto self = weak_from_this();
  auto work = [self, script = std::move(script)] {
    auto window = self.lock();
    if (!window || !window->webview_) return;
    webkit_web_view_evaluate_javascript(window->webview_, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  };
  if (on_main_thread()) {
    work();
    return {};
  }
  if (!post_to_main(std::move(work))) return make_error("failed to send message to the webview");
  return {};
}

Result<void> WebviewWindow::run_on_webview(std::function<void(WebKitWebView*)> work) {
  auto self = weak_from_this();
  bool posted = post_to_main([self, work = std::move(work)]() mutable {
    auto window = self.lock();
    // A view that is gone releases the work unrun.
    if (!window || !window->webview_) return;
    auto run = std::move(work);
    run(window->webview_);
  });
  if (!posted) return make_error("failed to send message to the webview");
  return {};
}

void WebviewWindow::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

void WebviewWindow::set_theme(const std::string& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (theme == "dark" || theme == "light") {
    // Setting the preference, even to the value it has, has GTK load its
    // theme again and restyle every widget, which holds the main loop (and
    // so every page request) for tens of milliseconds.
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark == !(theme == "dark")) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == "dark", nullptr);
  } else {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
}

std::string WebviewWindow::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

void WebviewWindow::close() {
  if (window_) gtk_window_close(window_);
}

void WebviewWindow::set_menu_bar(GtkWidget* menu_bar) {
  if (!box_) return;
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = menu_bar;
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

}  // namespace shell
