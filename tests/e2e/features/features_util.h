// Helpers shared by the feature tests: documents on disk, the page's visible
// state, native dialogs of the process and keys sent to them.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "shell/gobject_ptr.h"

namespace features {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;
using e2e::quoted;
using e2e::run_tool;

// Writes `markdown` as `name` into a fresh folder and gives its path.
inline fs::path write_document(const std::string& markdown, const std::string& name = "doc.md") {
  fs::path dir = e2e::make_temp_dir("doc");
  fs::path path = dir / name;
  e2e::write_file(path, markdown);
  return path;
}

// Input reaches the page one event after another, and may arrive after a
// script run sent later; these wait until the page has seen the event.
inline int page_events(Harness& h, const char* type) {
  return h
      .eval(
          "if (!window.__e2eEvents) { window.__e2eEvents = {};"
          " for (const t of ['keydown', 'mousedown', 'mousemove', 'mouseup'])"
          "  addEventListener(t, () => { window.__e2eEvents[t] = (window.__e2eEvents[t] || 0) + 1; "
          "},"
          "   true); }"
          "return window.__e2eEvents[" +
          Json(type).dump() + "] || 0;")
      .get<int>();
}

inline bool wait_page_events(Harness& h, const char* type, int count) {
  return h.wait_js(
      "(window.__e2eEvents[" + Json(type).dump() + "] || 0) >= " + std::to_string(count), 10);
}

inline void press(Harness& h, guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
  int seen = page_events(h, "keydown");
  h.key(keyval, modifiers);
  ASSERT_TRUE(wait_page_events(h, "keydown", seen + 1)) << "the key did not reach the page";
}

inline void type(Harness& h, const std::string& text) {
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
    press(h, gdk_unicode_to_keyval(g_utf8_get_char(p)));
}

inline void click(Harness& h, const std::string& selector) {
  int seen = page_events(h, "mouseup");
  h.click_element(selector);
  ASSERT_TRUE(wait_page_events(h, "mouseup", seen + 1)) << "the click did not reach the page";
}

inline void mouse(Harness& h, const char* what, double x, double y) {
  const char* type = std::string(what) == "down" ? "mousedown"
                     : std::string(what) == "up" ? "mouseup"
                                                 : "mousemove";
  int seen = page_events(h, type);
  if (type[5] == 'd')
    h.mouse_down(x, y);
  else if (type[5] == 'u')
    h.mouse_up(x, y);
  else
    h.mouse_move(x, y);
  ASSERT_TRUE(wait_page_events(h, type, seen + 1)) << what << " did not reach the page";
}

// Waits until the document's text (or `marker` in it) is shown.
inline void wait_shown(Harness& h, const std::string& marker) {
  ASSERT_TRUE(h.wait_js(
      "document.getElementById('content').innerText.includes(" + Json(marker).dump() + ")", 20))
      << "the document with " << marker << " was not shown";
}

// The zoom of the content area as the page set it.
inline std::string content_zoom(Harness& h) {
  return h.eval("return document.getElementById('content').style.zoom;").get<std::string>();
}

// The settings file as JSON, or null while it is missing or unreadable.
inline Json settings_json() {
  std::error_code ec;
  if (!fs::exists(e2e::settings_file(), ec)) return nullptr;
  try {
    return Json::parse(e2e::read_file(e2e::settings_file()));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Waits until the settings file holds `value` under `key`.
inline bool wait_setting(Harness& h, const std::string& key, const Json& value,
                         double timeout = 5) {
  return h.wait_until(
      [&] {
        Json s = settings_json();
        return s.is_object() && s.contains(key) && s[key] == value;
      },
      timeout);
}

inline bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Visible top-level windows of the process of the given GType, newest last.
inline std::vector<GtkWidget*> toplevels_of(GType type) {
  std::vector<GtkWidget*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(w)) found.push_back(w);
  }
  g_list_free(all);
  return found;
}

inline GtkWidget* wait_toplevel(Harness& h, GType type, double timeout = 10) {
  GtkWidget* found = nullptr;
  h.wait_until(
      [&] {
        auto list = toplevels_of(type);
        found = list.empty() ? nullptr : list.back();
        return found != nullptr;
      },
      timeout);
  return found;
}

// The save dialog, once it has had time to list its folder: GTK's chooser
// destroyed while it still loads the folder reports criticals of its own.
inline GtkWidget* wait_file_chooser(Harness& h) {
  GtkWidget* dialog = wait_toplevel(h, GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (dialog) h.pump(0.8);
  return dialog;
}

inline std::string property_text(gpointer object, const char* name) {
  gchar* raw = nullptr;
  g_object_get(object, name, &raw, nullptr);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

// A key press and release delivered to another top-level window (a dialog).
inline void key_to(Harness& h, GtkWidget* toplevel, guint keyval,
                   GdkModifierType modifiers = GdkModifierType(0)) {
  h.key_to(toplevel, keyval, modifiers);
}

inline void type_to(Harness& h, GtkWidget* toplevel, const std::string& text) {
  h.type_text_to(toplevel, text);
}

// Records every "menu-action" the page receives, through a listener of its own.
inline void record_menu_actions(Harness& h) {
  h.eval(
      "window.__menuEvents = [];"
      "await hostBridge.listenEvent('menu-action', e => window.__menuEvents.push(e.payload));"
      "return null;");
}

inline Json menu_actions_seen(Harness& h) { return h.eval("return window.__menuEvents;"); }

// WebKit runs its print dialog in a loop of its own until it is closed. This
// source runs inside that loop: it notes the dialog's title and cancels it.
class PrintDialogCanceller {
 public:
  PrintDialogCanceller() {
    source_ = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<PrintDialogCanceller*>(data);
          // The type exists once GTK's print dialog has been made.
          GType type = g_type_from_name("GtkPrintUnixDialog");
          if (!type) return G_SOURCE_CONTINUE;
          auto dialogs = toplevels_of(type);
          if (dialogs.empty()) return G_SOURCE_CONTINUE;
          GtkWidget* dialog = dialogs.back();
          if (!g_object_get_data(G_OBJECT(dialog), "e2e-seen")) {
            g_object_set_data(G_OBJECT(dialog), "e2e-seen", dialog);
            self->seen_ += 1;
          }
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~PrintDialogCanceller() { g_source_remove(source_); }
  PrintDialogCanceller(const PrintDialogCanceller&) = delete;
  PrintDialogCanceller& operator=(const PrintDialogCanceller&) = delete;

  int dialogs_seen() const { return seen_; }

 private:
  guint source_ = 0;
  int seen_ = 0;
};

}  // namespace features
