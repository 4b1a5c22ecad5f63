// The native menu: its labels as GTK shows them, each custom item sent to the
// page as "menu-action" and run there, the edit items acting on the focused
// field, and the page's own keys never going through the menu.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "features_util.h"
#include "harness.h"

namespace {

using namespace features;

// Stock edit items show GTK's raw labels with mnemonic underscores, while custom labels add their
// shortcut after an em space (U+2003); separators appear as "---".
TEST(Menu, ShowsTheThreeSubmenusWithTheirExactLabels) {
  Harness h;
  const Json expected = Json::parse(R"([
    {"title": "Soubor", "items": [
      "Znovu načíst\u2003F5, ⌘R", "---", "Tisk…\u2003⌘P", "Exportovat do PDF…\u2003⌘E"]},
    {"title": "Úpravy", "items": [
      "Undo", "Redo", "---", "Cu_t", "_Copy", "_Paste", "Select _All", "---",
      "Hledat…\u2003⌘F", "Najít další\u2003F3, ⌘G", "Najít předchozí\u2003⇧F3, ⇧⌘G"]},
    {"title": "Zobrazení", "items": [
      "Tmavý režim\u2003⌘D", "Panel obsahu\u2003⌘T", "---",
      "Zvětšit\u2003⌘+", "Zmenšit\u2003⌘\u2212", "Skutečná velikost\u2003⌘0"]}
  ])");
  Json shown = h.menu_structure();
  EXPECT_EQ(shown, expected) << shown.dump(1);
  // The byte lengths of the custom labels, as listed for the menu.
  const std::pair<const char*, size_t> lengths[] = {{"Znovu načíst\u2003F5, ⌘R", 25},
                                                    {"Tisk…\u2003⌘P", 14},
                                                    {"Exportovat do PDF…\u2003⌘E", 27},
                                                    {"Hledat…\u2003⌘F", 16},
                                                    {"Najít další\u2003F3, ⌘G", 25},
                                                    {"Najít předchozí\u2003⇧F3, ⇧⌘G", 35},
                                                    {"Tmavý režim\u2003⌘D", 20},
                                                    {"Panel obsahu\u2003⌘T", 19},
                                                    {"Zvětšit\u2003⌘+", 16},
                                                    {"Zmenšit\u2003⌘\u2212", 17},
                                                    {"Skutečná velikost\u2003⌘0", 26}};
  for (const auto& [label, bytes] : lengths) EXPECT_EQ(std::string(label).size(), bytes) << label;
}

std::string counter(Harness& h) {
  // The counter reads current/total, for example "2/3" on the second of three matches.
  return h.eval("return document.getElementById('search-count').textContent;").get<std::string>();
}

TEST(Menu, EveryCustomItemSendsItsIdAndRunsItsAction) {
  fs::path doc = write_document("# Menu\n\nSlovo kočka, kočka a kočka.\n\nPůvodní verze.\n");
  Harness h({doc.string()});
  wait_shown(h, "Původní verze.");
  // The listener is set up before any item is activated, so no event can arrive unrecorded.
  record_menu_actions(h);
  // The canceller must already be polling when the print item starts WebKit's modal loop;
  // otherwise nothing would close that dialog.
  PrintDialogCanceller print_dialogs;

  struct Item {
    const char* id;
    std::function<void()> before;  // what the user does first, if anything
    std::function<bool()> done;    // the action's visible effect
  };
  // `expr` is captured by value because the check runs later, after the temporary string has gone.
  auto js = [&](const std::string& expr) { return [&h, expr] { return h.wait_js(expr, 10); }; };
  auto nothing = [] {};
  // The order matters: the zoom values follow from each other (1.1, then 1, then 0.9), typing
  // lands on match 1/3 so next gives 2/3 and previous 1/3, and the reload that follows must reset
  // the counter to "0/0".
  const Item items[] = {
      {"zoom-in", nothing, js("document.getElementById('content').style.zoom === '1.1'")},
      {"zoom-reset", nothing, js("document.getElementById('content').style.zoom === '1'")},
      {"zoom-out", nothing, js("document.getElementById('content').style.zoom === '0.9'")},
      {"toggle-dark", nothing, js("document.documentElement.classList.contains('dark')")},
      {"toggle-toc", nothing,
       js("!document.getElementById('toc-panel').classList.contains('hidden')")},
      {"search-open", nothing,
       js("!document.getElementById('search-bar').classList.contains('hidden') &&"
          " document.activeElement === document.getElementById('search-input')")},
      {"search-next", [&] { type(h, "kočka"); },
       js("document.getElementById('search-count').textContent === '2/3'")},
      {"search-prev", nothing, js("document.getElementById('search-count').textContent === '1/3'")},
      {"reload", [&] { e2e::write_file(doc, "# Menu\n\nNová verze po úpravě.\n"); },
       js("document.getElementById('content').innerText.includes('Nová verze po úpravě.')")},
      // WebKit's print dialog opens; the canceller closes it.
      {"print", nothing,
       [&] { return h.wait_until([&] { return print_dialogs.dialogs_seen() == 1; }, 20); }},
      // The save dialog opens; cancelled here, the export tests go further.
      {"export-pdf", nothing,
       [&] {
         GtkWidget* dialog = wait_file_chooser(h);
         if (!dialog) return false;
         bool titled = std::string(gtk_window_get_title(GTK_WINDOW(dialog))) == "Export do PDF";
         // The dialog is cancelled before the title result is returned, so it is closed even when
         // the title check fails.
         gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
         return titled;
       }},
  };
  Json sent = Json::array();
  for (const Item& item : items) {
    SCOPED_TRACE(item.id);
    item.before();
    ASSERT_TRUE(h.activate_menu_item(item.id)) << "no menu item";
    sent.push_back(item.id);
    EXPECT_TRUE(item.done()) << "the action did not run";
    // The whole list is compared each time, so a missing, repeated or reordered event fails at the
    // item that caused it.
    EXPECT_TRUE(h.wait_until([&] { return menu_actions_seen(h) == sent; }, 5))
        << menu_actions_seen(h).dump();
  }
  EXPECT_EQ(counter(h), "0/0") << "the reload did not reset the search";
  // An id outside the menu's reaches the page and is ignored there.
  const std::string page = h.eval("return document.documentElement.outerHTML;");
  // The id is sent straight to the page without going through the menu, so only the page's own
  // handling of an unknown id is tested.
  ASSERT_TRUE(h.app().emit_to_all("menu-action", Json("zoom")));
  sent.push_back("zoom");
  EXPECT_TRUE(h.wait_until([&] { return menu_actions_seen(h) == sent; }, 5));
  // An ignored id has no effect to wait for, so a short pump gives any wrong effect time to show.
  h.pump(0.3);
  EXPECT_EQ(h.eval("return document.documentElement.outerHTML;"), page);
  EXPECT_TRUE(h.console_errors().empty()) << Json(h.console_errors()).dump();
}

TEST(Menu, ShortcutKeysActWithoutAnyMenuAction) {
  fs::path doc = write_document("# Klávesy\n\nPrvní verze.\n");
  Harness h({doc.string()});
  wait_shown(h, "První verze.");
  record_menu_actions(h);
  PrintDialogCanceller print_dialogs;

  // Each key acts through the page's own handlers; by the end the list of menu events must still
  // be empty.
  press(h, GDK_KEY_p, GDK_CONTROL_MASK);
  EXPECT_TRUE(h.wait_until([&] { return print_dialogs.dialogs_seen() == 1; }, 20))
      << "Ctrl+P opened no print dialog";
  // The file is rewritten before F5, so the reload has new text to show.
  e2e::write_file(doc, "# Klávesy\n\nDruhá verze.\n");
  press(h, GDK_KEY_F5);
  wait_shown(h, "Druhá verze.");
  press(h, GDK_KEY_d, GDK_CONTROL_MASK);
  EXPECT_TRUE(h.wait_js("document.documentElement.classList.contains('dark')"));
  press(h, GDK_KEY_F3);
  EXPECT_TRUE(h.wait_js("!document.getElementById('search-bar').classList.contains('hidden')"));
  // Gives any stray menu-action time to arrive before the list is checked.
  h.pump(0.5);
  EXPECT_EQ(menu_actions_seen(h), Json::array());

  // The listener does hear the menu; a second click sends a second event.
  ASSERT_TRUE(h.activate_menu_item("zoom-in"));
  ASSERT_TRUE(h.activate_menu_item("zoom-in"));
  // Two activations each add 0.1, and 1 + 2 × 0.1 gives 1.2.
  EXPECT_TRUE(h.wait_js("document.getElementById('content').style.zoom === '1.2'"));
  EXPECT_TRUE(h.wait_until(
      [&] {
        return menu_actions_seen(h) == Json::array({"zoom-in", "zoom-in"});
      },
      5))
      << menu_actions_seen(h).dump();
}

// The menu item whose label GTK shows as `label`.
GtkWidget* find_item(GtkWidget* shell, const std::string& label) {
  // The search is depth-first: an item with a submenu is searched inside and its own label is
  // never matched, and the search stops at the first hit; only the list is freed, not the widgets
  // in it.
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !found; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    GtkMenuItem* item = GTK_MENU_ITEM(l->data);
    const char* text = gtk_menu_item_get_label(item);
    if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) {
      found = find_item(sub, label);
    } else if (text && label == text) {
      found = GTK_WIDGET(item);
    }
  }
  g_list_free(children);
  return found;
}

TEST(Menu, EditItemsActOnTheFocusedSearchField) {
  Harness h({write_document("# Úpravy\n\nkocour a kocour\n").string()});
  wait_shown(h, "kocour a kocour");
  press(h, GDK_KEY_f, GDK_CONTROL_MASK);
  type(h, "kocour");
  ASSERT_EQ(counter(h), "1/2");
  // Activating the item directly skips opening the menu; the short pump lets the edit command
  // reach the field.
  auto choose = [&](const char* label) {
    GtkWidget* item = find_item(h.window().menu_bar(), label);
    ASSERT_NE(item, nullptr) << label;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    h.pump(0.2);
  };
  const std::string field = "document.getElementById('search-input')";
  choose("Select _All");
  // A selection end of 6 is the length of "kocour", so the whole field is selected.
  EXPECT_TRUE(h.wait_js(field + ".selectionStart === 0 && " + field + ".selectionEnd === 6"));
  choose("Cu_t");
  EXPECT_TRUE(h.wait_js(field + ".value === ''")) << "Cut left the field's text";
  // An empty query leaves the counter blank rather than showing "0/0".
  EXPECT_EQ(counter(h), "");
  choose("_Paste");
  EXPECT_TRUE(h.wait_js(field + ".value === 'kocour'")) << "Paste did not bring the text back";
  EXPECT_EQ(counter(h), "1/2");
  // Undo takes back only the last edit, the paste, which leaves the field as empty as the cut left
  // it.
  choose("Undo");
  EXPECT_TRUE(h.wait_js(field + ".value === ''")) << "Undo did not take the paste back";
}

}  // namespace
