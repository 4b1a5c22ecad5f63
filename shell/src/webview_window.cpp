#include "shell/webview_window.h"

#include <fmt/format.h>

#include "app_internals.h"
#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/main_loop.h"
#include "shell/signal.h"
#include "shell/webview_pdf.h"
#include "web_context.h"

namespace shell {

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
