// The table-of-contents panel: what it lists, where a click lands, and the
// width dragged with its handle.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "features_util.h"
#include "harness.h"

namespace {

using namespace features;

// Headings at the top level, inside a list, inside a quote and as HTML inside a table, one with
// inline code, emphasis and a link; the 40 fillers put the target heading far down, and the 80
// after it leave room to scroll it to the top.
std::string toc_document() {
  std::string md =
      "# První kapitola\n\nÚvodní text.\n\n"
      "- # Nadpis v seznamu\n\n"
      "> ## Citovaný nadpis\n\n"
      "| sloupec |\n|---|\n| <h3>V tabulce</h3> |\n\n"
      "## Druhá `kód` a *důraz* s [odkazem](https://example.invalid)\n\n"
      "### Třetí úroveň\n\n";
  for (int i = 0; i < 40; ++i) md += "Výplň " + std::to_string(i) + ".\n\n";
  md += "## Cílový nadpis\n\n";
  for (int i = 0; i < 80; ++i) md += "Další výplň " + std::to_string(i) + ".\n\n";
  return md;
}

Json entries(Harness& h) {
  return h.eval(
      "return [...document.querySelectorAll('#toc-list > li')].map(li =>"
      " ({text: li.textContent, title: li.title, level: li.dataset.level}));");
}

// Reads the inline width and handle position, plus the body's inline and computed left padding.
Json panel(Harness& h) {
  return h.eval(
      "const p = document.getElementById('toc-panel');"
      "return {hidden: p.classList.contains('hidden'), width: p.style.width,"
      " resizer: document.getElementById('toc-resizer').style.left,"
      " padding: document.body.style.paddingLeft,"
      " computedPadding: getComputedStyle(document.body).paddingLeft};");
}

// The handle stands 2 px left of the panel's edge, e.g. width 200 gives "198px"; the body is
// padded by the width while the panel shows, otherwise its inline padding is empty and computes to
// "0px".
Json panel_state(bool hidden, int width, bool padded) {
  std::string w = std::to_string(width) + "px";
  return {{"hidden", hidden},
          {"width", w},
          {"resizer", std::to_string(width - 2) + "px"},
          {"padding", padded ? w : ""},
          {"computedPadding", padded ? w : "0px"}};
}

TEST(Toc, ListsOnlyTopLevelHeadingsWithTheirTextAndLevel) {
  Harness h({write_document(toc_document()).string()});
  wait_shown(h, "Další výplň 79");
  auto entry = [](const std::string& text, const char* level) {
    return Json{{"text", text}, {"title", text}, {"level", level}};
  };
  // The headings in the list, quote and table are left out; inline markup is flattened to its
  // text, the title repeats it, and the level is a string.
  EXPECT_EQ(entries(h),
            Json::array({entry("První kapitola", "1"), entry("Druhá kód a důraz s odkazem", "2"),
                         entry("Třetí úroveň", "3"), entry("Cílový nadpis", "2")}));
}

TEST(Toc, ClickPutsTheHeading50PixelsBelowTheTopAtZoom150) {
  Harness h({write_document(toc_document()).string()});
  wait_shown(h, "Další výplň 79");
  // Five steps from 1.0 give 1.5.
  for (int i = 0; i < 5; ++i) press(h, GDK_KEY_equal, GDK_CONTROL_MASK);
  ASSERT_EQ(content_zoom(h), "1.5");
  press(h, GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_EQ(panel(h)["hidden"], false);

  const std::string heading =
      "[...document.querySelectorAll('#content > h2')].find(e => e.textContent === 'Cílový "
      "nadpis')";
  ASSERT_GT(h.eval("return " + heading + ".getBoundingClientRect().top;").get<double>(), 800);
  // The fourth entry is "Cílový nadpis"; before the click it stands more than 800 px down.
  click(h, "#toc-list > li:nth-child(4)");
  EXPECT_TRUE(h.wait_js("Math.abs(" + heading + ".getBoundingClientRect().top - 50) < 1", 5))
      << h.eval("return " + heading + ".getBoundingClientRect().top;");
  // Checking again after the pump shows the scroll stopped at 50 px rather than passing through
  // it.
  h.pump(0.5);  // the smooth scroll has ended there
  EXPECT_NEAR(h.eval("return " + heading + ".getBoundingClientRect().top;").get<double>(), 50, 1);
  EXPECT_GT(h.eval("return window.scrollY;").get<double>(), 0);
}

TEST(Toc, DraggingTheHandleClampsTheWidthMovesTheDocumentAndIsKept) {
  {
    Harness h({write_document(toc_document()).string()});
    wait_shown(h, "Další výplň 79");
    click(h, "#toolbar button[data-action='toggleToc']");
    ASSERT_EQ(panel(h), panel_state(false, 200, true));

    Json handle = h.eval(
        "const r = document.getElementById('toc-resizer').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + 200];");
    // The pointer starts at the handle's middle, 200 px below its top; only x is moved.
    double x = handle[0].get<double>(), y = handle[1].get<double>();
    mouse(h, "down", x, y);
    struct Move {
      double x;
      int width;
    };
    // The width follows the pointer's x, clamped to 120–500: 60 and 119 give 120, 121 gives 121,
    // 800 and 501 give 500, 333 gives 333.
    for (Move m : {Move{60, 120}, Move{119, 120}, Move{121, 121}, Move{800, 500}, Move{501, 500},
                   Move{333, 333}}) {
      mouse(h, "move", m.x, y);
      EXPECT_EQ(panel(h), panel_state(false, m.width, true)) << "pointer at " << m.x;
    }
    mouse(h, "up", 333, y);
    EXPECT_TRUE(wait_setting(h, "tocWidth", 333)) << settings_json().dump();
    // Moves after the drag has ended change nothing.
    mouse(h, "move", 250, y);
    EXPECT_EQ(panel(h)["width"], "333px");

    // Hiding keeps the width and drops the padding; showing again restores both.
    press(h, GDK_KEY_t, GDK_CONTROL_MASK);
    EXPECT_EQ(panel(h), panel_state(true, 333, false));
    press(h, GDK_KEY_t, GDK_CONTROL_MASK);
    EXPECT_EQ(panel(h), panel_state(false, 333, true));
    EXPECT_TRUE(wait_setting(h, "tocVisible", true));
    h.close_window();
    ASSERT_TRUE(h.wait_until([&] { return h.exited(); }));
  }
  // Started without a document, the panel still comes back visible at 333 px.
  Harness h;
  EXPECT_EQ(panel(h), panel_state(false, 333, true));
}

TEST(Toc, StoredNarrowWidthStaysUntilTheFirstMoveOfADrag) {
  e2e::write_file(e2e::settings_file(), "{\"tocVisible\": true, \"tocWidth\": 50}");
  Harness h({write_document(toc_document()).string()});
  wait_shown(h, "Další výplň 79");
  // A stored 50 is below the drag's lower limit yet shown unchanged at start.
  EXPECT_EQ(panel(h), panel_state(false, 50, true));
  Json handle = h.eval(
      "const r = document.getElementById('toc-resizer').getBoundingClientRect();"
      "return [r.left + r.width / 2, r.top + 200];");
  mouse(h, "down", handle[0].get<double>(), handle[1].get<double>());
  mouse(h, "up", handle[0].get<double>(), handle[1].get<double>());
  // A press without a move saves the width unchanged.
  EXPECT_TRUE(wait_setting(h, "tocWidth", 50));
  EXPECT_EQ(panel(h), panel_state(false, 50, true));
  mouse(h, "down", handle[0].get<double>(), handle[1].get<double>());
  mouse(h, "move", handle[0].get<double>() + 10, handle[1].get<double>());
  // The first move clamps: the pointer, 10 px right of a handle near 48 px, gives 120.
  EXPECT_EQ(panel(h), panel_state(false, 120, true));
  mouse(h, "up", handle[0].get<double>() + 10, handle[1].get<double>());
  EXPECT_TRUE(wait_setting(h, "tocWidth", 120));
}

}  // namespace
