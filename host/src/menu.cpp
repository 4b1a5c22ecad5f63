#include "menu.h"

namespace brivane_host {
namespace {

using Kind = shell::MenuItem::Kind;

shell::MenuItem build_menu_item(const char* id, const char* label) {
  return shell::MenuItem{Kind::Custom, id, label, true};
}
shell::MenuItem standard(Kind kind) { return shell::MenuItem{kind, "", "", true}; }

}  // namespace

// Labels: name, U+2003 EM SPACE, then the shortcut hint. The hint is text only
// (the menu binds no keys) and shows the signs ⌘ and ⇧ on every system; the
// page handles the keys itself, here with Ctrl where a hint shows ⌘ (⌘G and
// ⇧⌘G have no Ctrl form: F3 and Shift+F3 serve).
shell::MenuBar app_menu() {
  shell::MenuBar bar;
  bar.submenus.push_back(
      shell::Submenu{"Soubor",
                     true,
                     {
                         build_menu_item("reload", "Znovu načíst\u2003F5, ⌘R"),
                         standard(Kind::Separator),
                         build_menu_item("print", "Tisk…\u2003⌘P"),
                         build_menu_item("export-pdf", "Exportovat do PDF…\u2003⌘E"),
                     }});
  bar.submenus.push_back(
      shell::Submenu{"Úpravy",
                     true,
                     {
                         standard(Kind::Undo),
                         standard(Kind::Redo),
                         standard(Kind::Separator),
                         standard(Kind::Cut),
                         standard(Kind::Copy),
                         standard(Kind::Paste),
                         standard(Kind::SelectAll),
                         standard(Kind::Separator),
                         build_menu_item("search-open", "Hledat…\u2003⌘F"),
                         build_menu_item("search-next", "Najít další\u2003F3, ⌘G"),
                         build_menu_item("search-prev", "Najít předchozí\u2003⇧F3, ⇧⌘G"),
                     }});
  bar.submenus.push_back(
      shell::Submenu{"Zobrazení",
                     true,
                     {
                         build_menu_item("toggle-dark", "Tmavý režim\u2003⌘D"),
                         build_menu_item("toggle-toc", "Panel obsahu\u2003⌘T"),
                         standard(Kind::Separator),
                         build_menu_item("zoom-in", "Zvětšit\u2003⌘+"),
                         build_menu_item("zoom-out", "Zmenšit\u2003⌘\u2212"),
                         build_menu_item("zoom-reset", "Skutečná velikost\u2003⌘0"),
                     }});
  return bar;
}

shell::Result<void> setup_app(shell::App& app) {
  if (auto r = app.set_app_menu(app_menu()); !r) return r;
  app.on_menu_event(forward_menu_event);
  return {};
}

void forward_menu_event(shell::App& app, const shell::MenuEvent& event) {
  std::string id = event.id;
  // A failed emit is dropped: the click then has no effect.
  (void)app.emit_to_all("menu-action", shell::Json(id));
}

}  // namespace brivane_host
