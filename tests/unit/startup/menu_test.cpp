/*
 * Checks the application's menu bar against a fixed table. It first checks the three submenu
 * titles and their byte sizes. It then flattens every item in order, records which submenu owns
 * it, and compares kind, enabled state and, for custom items, the id, the exact label and its
 * UTF-8 length. Standard items must carry neither id nor label. Custom labels must hold exactly
 * one em space between the name and the shortcut hint.
 */
#include <gtest/gtest.h>

#include "menu.h"

namespace {

using Kind = shell::MenuItem::Kind;

TEST(AppMenu, SubmenusItemsIdsAndLabelsExactly) {
  struct Row {
    std::size_t submenu;
    Kind kind;
    const char* id;
    const char* label;
    std::size_t bytes;  // UTF-8 length of the label
  };
  // Rows follow the flattened item order. For example, print's label counts 4 bytes for Tisk, 3
  // for the ellipsis, 3 for the em space, 3 for the command sign and 1 for P, giving 14.
  const Row rows[] = {
      {0, Kind::Custom, "reload", "Znovu načíst\u2003F5, \u2318R", 25},
      {0, Kind::Separator, "", "", 0},
      {0, Kind::Custom, "print", "Tisk\u2026\u2003\u2318P", 14},
      {0, Kind::Custom, "export-pdf", "Exportovat do PDF\u2026\u2003\u2318E", 27},
      {1, Kind::Undo, "", "", 0},
      {1, Kind::Redo, "", "", 0},
      {1, Kind::Separator, "", "", 0},
      {1, Kind::Cut, "", "", 0},
      {1, Kind::Copy, "", "", 0},
      {1, Kind::Paste, "", "", 0},
      {1, Kind::SelectAll, "", "", 0},
      {1, Kind::Separator, "", "", 0},
      {1, Kind::Custom, "search-open", "Hledat\u2026\u2003\u2318F", 16},
      {1, Kind::Custom, "search-next", "Najít další\u2003F3, \u2318G", 25},
      {1, Kind::Custom, "search-prev", "Najít předchozí\u2003\u21e7F3, \u21e7\u2318G", 35},
      {2, Kind::Custom, "toggle-dark", "Tmavý režim\u2003\u2318D", 20},
      {2, Kind::Custom, "toggle-toc", "Panel obsahu\u2003\u2318T", 19},
      {2, Kind::Separator, "", "", 0},
      {2, Kind::Custom, "zoom-in", "Zvětšit\u2003\u2318+", 16},
      {2, Kind::Custom, "zoom-out", "Zmenšit\u2003\u2318\u2212", 17},
      {2, Kind::Custom, "zoom-reset", "Skutečná velikost\u2003\u23180", 26},
  };
  shell::MenuBar bar = brivane_host::app_menu();
  ASSERT_EQ(bar.submenus.size(), 3u);
  EXPECT_EQ(bar.submenus[0].title, "Soubor");
  EXPECT_EQ(bar.submenus[1].title, "Úpravy");
  EXPECT_EQ(bar.submenus[2].title, "Zobrazení");
  // Byte sizes catch a wrong encoding: Úpravy has five ASCII letters plus a two-byte Ú, giving 7,
  // and Zobrazení gives 8 + 2 = 10.
  EXPECT_EQ(bar.submenus[0].title.size(), 6u);
  EXPECT_EQ(bar.submenus[1].title.size(), 7u);
  EXPECT_EQ(bar.submenus[2].title.size(), 10u);

  // Items are flattened across all submenus, and owner keeps each one's submenu index so it can be
  // compared with the row's.
  std::vector<const shell::MenuItem*> items;
  std::vector<std::size_t> owner;
  for (std::size_t s = 0; s < bar.submenus.size(); ++s) {
    EXPECT_TRUE(bar.submenus[s].enabled);
    for (const auto& item : bar.submenus[s].items) {
      items.push_back(&item);
      owner.push_back(s);
    }
  }
  ASSERT_EQ(items.size(), std::size(rows));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Failures report the 1-based row number.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(owner[i], rows[i].submenu);
    EXPECT_EQ(items[i]->kind, rows[i].kind);
    EXPECT_TRUE(items[i]->enabled);
    if (rows[i].kind == Kind::Custom) {
      EXPECT_EQ(items[i]->id, rows[i].id);
      EXPECT_EQ(items[i]->label, rows[i].label);
      EXPECT_EQ(items[i]->label.size(), rows[i].bytes);
      // Exactly one EM SPACE between the name and the hint; no plain blank or tab there.
      auto gap = items[i]->label.find("\u2003");
      ASSERT_NE(gap, std::string::npos);
      EXPECT_EQ(items[i]->label.find("\u2003", gap + 1), std::string::npos);
      EXPECT_EQ(items[i]->label.find('\t'), std::string::npos);
    } else {
      EXPECT_TRUE(items[i]->id.empty()) << "standard items carry no id of ours";
      EXPECT_TRUE(items[i]->label.empty()) << "standard items keep the service's texts";
    }
  }
  // The zoom-out hint ends with U+2212, not a hyphen-minus.
  EXPECT_TRUE(items[19]->label.ends_with("\u2212"));
  EXPECT_EQ(items[19]->label.find('-'), std::string::npos);
}

}  // namespace
