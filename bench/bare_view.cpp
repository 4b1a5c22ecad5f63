/*
 * Loads an HTML file into a new GTK window holding a WebKit view, runs a script there once the
 * load finishes, and blocks in a GTK main loop until the script answers. run_in_bare_view keeps a
 * BareRun on its stack and hands its address to load_changed, which passes it on to answered.
 * answered stores the parsed answer in that BareRun and quits the loop, so gtk_main returns and
 * the answer can be read.
 */
#include "bare_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <iostream>

namespace bench {
namespace {

struct BareRun {
  std::string body;
  std::optional<e2e::Json> answer;
};

void answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<BareRun*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::cerr << (error ? error->message : "the bare page's script failed") << "\n";
    if (error) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    // A null JSON string from the engine is parsed as the literal null.
    run->answer = e2e::Json::parse(json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  // Quitting on both paths keeps a failed script from leaving gtk_main running forever.
  gtk_main_quit();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the finished load starts the script; the earlier load events are ignored.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* run = static_cast<BareRun*>(data);
  webkit_web_view_call_async_javascript_function(view, run->body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, answered, run);
}

}  // namespace

std::optional<e2e::Json> run_in_bare_view(const std::string& html, const std::string& body) {
  BareRun run{body, std::nullopt};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 760);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &run);
  // File URIs need an absolute path, so a relative `html` is resolved against the working
  // directory.
  std::string uri = "file://" + std::filesystem::absolute(html).string();
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_main();
  // run lives on this stack frame, so the handler is disconnected before it goes out of scope.
  g_signal_handler_disconnect(view, handler);
  return run.answer;
}

}  // namespace bench
