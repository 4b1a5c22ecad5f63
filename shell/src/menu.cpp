// The application menu: a GTK menu bar above every window's web view.
#include <webkit2/webkit2.h>

#include "app_internals.h"
#include "shell/app.h"
#include "shell/signal.h"
#include "shell/webview_window.h"

namespace shell {
namespace {

// The menu service's own texts for the standard items ("_" marks the access
// letter) and the editing command each runs.
struct StandardItem {
  MenuItem::Kind kind;
  const char* label;
  const char* command;
};

// Holds only the editing kinds. Separator and Custom items are handled directly in build_menu_bar.
constexpr StandardItem kStandardItems[] = {
    {MenuItem::Kind::Undo, "Undo", WEBKIT_EDITING_COMMAND_UNDO},
    {MenuItem::Kind::Redo, "Redo", WEBKIT_EDITING_COMMAND_REDO},
    {MenuItem::Kind::Cut, "Cu_t", WEBKIT_EDITING_COMMAND_CUT},
    {MenuItem::Kind::Copy, "_Copy", WEBKIT_EDITING_COMMAND_COPY},
    {MenuItem::Kind::Paste, "_Paste", WEBKIT_EDITING_COMMAND_PASTE},
    {MenuItem::Kind::SelectAll, "Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// This is a linear scan. A kind missing from the table yields an empty label and an empty editing
// command.
StandardItem standard_item(MenuItem::Kind kind) {
  for (const StandardItem& item : kStandardItems) {
    if (item.kind == kind) return item;
  }
  return {kind, "", ""};
}

// Builds a fresh widget tree for each window. Edit items capture the window's label, not a
// pointer, so they look the window up at click time and do nothing once it is gone or has no web
// view.
GtkWidget* build_menu_bar(App& app, const std::string& window_label, const MenuBar& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    // A disabled submenu title greys out access to its items, while each item still gets its own
    // sensitivity below.
    gtk_widget_set_sensitive(top, sub.enabled);
    GtkWidget* items = gtk_menu_new();
    for (const MenuItem& item : sub.items) {
      GtkWidget* w = nullptr;
      if (item.kind == MenuItem::Kind::Separator) {
        w = gtk_separator_menu_item_new();
      } else if (item.kind == MenuItem::Kind::Custom) {
        // Plain labels: no access-letter parsing, no accelerator.
        w = gtk_menu_item_new_with_label(item.label.c_str());
        // The widget's name is set to the item's id, which set_app_menu has required to be
        // non-empty.
        gtk_widget_set_name(w, item.id.c_str());
        // The handler captures app by reference, so the App must outlive these menu widgets.
        connect_signal<void(GtkMenuItem*)>(w, "activate", [&app, id = item.id](GtkMenuItem*) {
          AppInternals::deliver_menu_event(app, MenuEvent{id});
        });
      } else {
        StandardItem s = standard_item(item.kind);
        w = gtk_menu_item_new_with_mnemonic(s.label);
        // The standard edit items act on the focused content of the window's web view.
        connect_signal<void(GtkMenuItem*)>(
            w, "activate", [&app, window_label, command = s.command](GtkMenuItem*) {
              auto window = app.window(window_label);
              if (window && window->webview())
                webkit_web_view_execute_editing_command(window->webview(), command);
            });
      }
      gtk_widget_set_sensitive(w, item.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), w);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace

// Every custom item's id is checked before anything is stored or rebuilt, so a menu with an empty
// id leaves the current menu untouched.
Result<void> App::set_app_menu(MenuBar menu) {
  for (const Submenu& sub : menu.submenus) {
    for (const MenuItem& item : sub.items) {
      if (item.kind == MenuItem::Kind::Custom && item.id.empty())
        return make_error("a menu item needs an id");
    }
  }
  app_menu_ = std::move(menu);
  for (const auto& [label, window] : windows_) {
    if (!window->alive()) return make_error("the window is gone");
    // Each window gets a new bar built from the stored copy in app_menu_, with handlers bound to
    // that window's label.
    window->set_menu_bar(build_menu_bar(*this, label, *app_menu_));
  }
  return {};
}

}  // namespace shell
