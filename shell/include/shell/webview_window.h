// The one kind of window: a GTK window whose client area is a WebKit web view,
// with an optional native menu bar above it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/context.h"
#include "shell/result.h"

namespace shell {

class App;

class WebviewWindow : public std::enable_shared_from_this<WebviewWindow> {
 public:
  WebviewWindow(App& app, const WindowDefinition& definition);
  ~WebviewWindow();

  const std::string& label() const { return label_; }
  App& app() const { return app_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  bool alive() const { return window_ != nullptr; }

  // Hands a script to the page; posts to the main loop from other threads.
  // Fails only when the request cannot be posted ("failed to send message to the webview").
  Result<void> eval(std::string script);

  // Runs `work` on the main thread with this window's web view. When the web
  // view is gone before it runs, `work` is released unrun.
  Result<void> run_on_webview(std::function<void(WebKitWebView*)> work);

  void set_title(const std::string& title);
  // "dark", "light", or empty to follow the system.
  void set_theme(const std::string& theme);
  void close();
  std::string theme() const;
  void set_menu_bar(GtkWidget* menu_bar);
  GtkWidget* menu_bar() const { return menu_bar_; }
  // Called when GTK has destroyed the widgets.
  void forget_widgets();

  void load_start_page(const std::string& url);

 private:
  App& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;  // owned by the web view
};

// The app-internal origin and the local-file protocol.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kAssetScheme = "asset";

}  // namespace shell
