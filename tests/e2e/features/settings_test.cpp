// Settings, theme and zoom as a user sees them: keys and buttons change them,
// the settings file keeps them, the next start shows them again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "features_util.h"
#include "harness.h"

namespace {

using namespace features;

// Ctrl+= is the keyboard step up; the press reaches the page later than a script run sent after
// it, so readers of the result go through zoom_after_keys rather than zoom_number.
void zoom_in(Harness& h) { press(h, GDK_KEY_equal, GDK_CONTROL_MASK); }
void zoom_out(Harness& h) { press(h, GDK_KEY_minus, GDK_CONTROL_MASK); }

// Reads the inline zoom of #content, not the computed one, so an unset style would read as
// Number('') = 0; the expected 1.0 at a first start therefore also proves the page writes the
// style itself.
double zoom_number(Harness& h) {
  return h.eval("return Number(document.getElementById('content').style.zoom);").get<double>();
}

// Keys reach the page one after another, later than a script run sent after
// them; wait for the zoom the keys should give, then read it.
double zoom_after_keys(Harness& h, double expected) {
  // The wait's result is ignored: after 5 s without a match the current zoom is still returned, so
  // the caller's EXPECT_EQ prints the value actually shown. Json(expected).dump() turns the double
  // into a JavaScript literal, e.g. 1.1 into "1.1".
  h.wait_js("Number(document.getElementById('content').style.zoom) === " + Json(expected).dump(),
            5);
  return zoom_number(h);
}

// Waiting for the exit matters because the next Harness must read the settings file that this run
// leaves behind; the ASSERT only leaves this helper, not the calling test.
void close_and_wait(Harness& h) {
  h.close_window();
  ASSERT_TRUE(h.wait_until([&] { return h.exited(); })) << "the window did not close";
}

// One stored zoom and what the steps from it give; the step is taken from the clamped value, not
// the raw one, as "below" shows: 0.2 shows as 0.5, and a step in gives 0.6, not a clamped 0.3.
struct StoredZoomCase {
  const char* name;
  const char* stored;  // the file's text
  double at_start;
  double after_zoom_in;
  double after_zoom_out;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const StoredZoomCase& c, std::ostream* os) { *os << c.name; }

class StoredZoom : public ::testing::TestWithParam<StoredZoomCase> {};

// The stored zoom is clamped at start without touching the file; a step from
// there is rounded to tenths, saved, and shown again by the next start.
TEST_P(StoredZoom, StartsClampedAndStepsFromTheStoredValue) {
  // The file is written before the Harness starts, so the first start loads exactly this text.
  const StoredZoomCase& c = GetParam();
  e2e::write_file(e2e::settings_file(), c.stored);
  {
    Harness h;
    EXPECT_EQ(zoom_number(h), c.at_start);
    h.pump(0.6);  // longer than the store's delayed save
    // A load that wrote the clamped value back would have reached the file within the pump above,
    // so an unchanged file shows the clamp stays on screen only.
    EXPECT_EQ(e2e::read_file(e2e::settings_file()), c.stored) << "the file changed at load";
    zoom_in(h);
    EXPECT_EQ(zoom_after_keys(h, c.after_zoom_in), c.after_zoom_in);
    EXPECT_TRUE(wait_setting(h, "zoomLevel", c.after_zoom_in)) << settings_json().dump();
    close_and_wait(h);
  }
  {
    Harness h;
    // No keys here: the value must come from the file the first run saved.
    EXPECT_EQ(zoom_number(h), c.after_zoom_in) << "not restored after a restart";
    close_and_wait(h);
  }
  // The first run left after_zoom_in in the file; writing the stored text again makes the step out
  // start from the same stored value.
  e2e::write_file(e2e::settings_file(), c.stored);
  {
    Harness h;
    zoom_out(h);
    EXPECT_EQ(zoom_after_keys(h, c.after_zoom_out), c.after_zoom_out);
    EXPECT_TRUE(wait_setting(h, "zoomLevel", c.after_zoom_out)) << settings_json().dump();
    close_and_wait(h);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Features, StoredZoom,
    ::testing::Values(StoredZoomCase{"above", "{\"zoomLevel\":5}", 3.0, 3.0, 2.9},
                      StoredZoomCase{"below", "{\"zoomLevel\":0.2}", 0.5, 0.6, 0.5},
                      StoredZoomCase{"quarter", "{\"zoomLevel\":1.25}", 1.25, 1.4, 1.2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Zoom, TwentyStepsReachThreeByTenthsThenStayAndSaveAgain) {
  Harness h;
  EXPECT_EQ(zoom_number(h), 1.0);
  for (int step = 1; step <= 20; ++step) {
    // Both roads of the user: Ctrl+= and the toolbar button.
    if (step % 2)
      zoom_in(h);
    else
      click(h, "#toolbar button[data-action='zoomIn']");
    // Dividing an integer by 10.0 gives the double nearest each tenth, e.g. step 20 gives 3.0;
    // adding 0.1 twenty times would drift away from it, and the page's value must match exactly.
    const double expected = (10 + step) / 10.0;
    ASSERT_EQ(zoom_after_keys(h, expected), expected) << "after step " << step;
    // The file holds the value brought to tenths, not the sum of the steps.
    ASSERT_TRUE(wait_setting(h, "zoomLevel", expected))
        << "after step " << step << ": " << settings_json().dump();
  }
  ASSERT_TRUE(wait_setting(h, "zoomLevel", 3.0));
  // A step at the limit changes nothing on screen but is saved again: the file,
  // removed here, comes back holding 3.
  h.pump(0.3);
  // The pump lets the saves of the earlier steps settle first, so a file that appears after the
  // removal can only come from the press below.
  std::filesystem::remove(e2e::settings_file());
  // Ctrl+Shift+plus is a third road to the same step; at 3.0 the screen keeps 3.0, so the value is
  // read without waiting.
  press(h, GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_EQ(zoom_number(h), 3.0);
  EXPECT_TRUE(wait_setting(h, "zoomLevel", 3.0)) << "the step at the limit was not saved";

  // From 3.0, 25 steps reach 0.5; the five extra presses check that the lower limit holds.
  for (int step = 1; step <= 30; ++step) zoom_out(h);
  EXPECT_EQ(zoom_after_keys(h, 0.5), 0.5);
  EXPECT_TRUE(wait_setting(h, "zoomLevel", 0.5));
  // Ctrl+0 resets to 1.0 from wherever the zoom stands.
  press(h, GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_EQ(zoom_after_keys(h, 1.0), 1.0);
  EXPECT_TRUE(wait_setting(h, "zoomLevel", 1.0));
  // Only the document is zoomed, not the toolbar.
  EXPECT_EQ(h.eval("return getComputedStyle(document.getElementById('toolbar')).zoom;"), "1");
}

// Whether the root element carries the dark class, and which highlight stylesheet the hljs-theme
// link points at.
Json theme_state(Harness& h) {
  return h.eval(
      "return {dark: document.documentElement.classList.contains('dark'),"
      " hljs: document.getElementById('hljs-theme').getAttribute('href')};");
}

TEST(Theme, DarkModeSetsPageHighlightAndWindowAndSurvivesARestart) {
  // The defaults checked below must come from a first start, not from a file left behind.
  ASSERT_FALSE(std::filesystem::exists(e2e::settings_file()));
  // The system prefers dark: a light page still makes the window light.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  {
    Harness h;
    EXPECT_EQ(theme_state(h), Json({{"dark", false}, {"hljs", "lib/github.min.css"}}));
    EXPECT_TRUE(h.wait_until([] { return !prefers_dark(); })) << "the window stayed dark";
    // The other defaults of a first start.
    Json panel = h.eval(
        "const p = document.getElementById('toc-panel');"
        "return {hidden: p.classList.contains('hidden'), width: p.style.width};");
    EXPECT_EQ(panel, Json({{"hidden", true}, {"width", "200px"}}));
    EXPECT_EQ(zoom_number(h), 1.0);

    press(h, GDK_KEY_d, GDK_CONTROL_MASK);
    h.wait_js("document.documentElement.classList.contains('dark')", 5);
    EXPECT_EQ(theme_state(h), Json({{"dark", true}, {"hljs", "lib/github-dark.min.css"}}));
    EXPECT_TRUE(h.wait_until(prefers_dark)) << "the window did not turn dark";
    EXPECT_TRUE(wait_setting(h, "darkMode", true));
    close_and_wait(h);
  }
  // The system preference is reset before the restart, so a dark window afterwards can only come
  // from the saved darkMode.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  {
    Harness h;
    EXPECT_EQ(theme_state(h), Json({{"dark", true}, {"hljs", "lib/github-dark.min.css"}}));
    EXPECT_TRUE(h.wait_until(prefers_dark)) << "the window is not dark after the restart";
    // The toolbar button is the second road to the same switch as Ctrl+D.
    click(h, "#toolbar button[data-action='toggleDarkMode']");
    h.wait_js("!document.documentElement.classList.contains('dark')", 5);
    EXPECT_EQ(theme_state(h), Json({{"dark", false}, {"hljs", "lib/github.min.css"}}));
    EXPECT_TRUE(h.wait_until([] { return !prefers_dark(); }));
    EXPECT_TRUE(wait_setting(h, "darkMode", false));
    close_and_wait(h);
  }
}

// Nothing waits for a save before closing: the three changes must reach the file at exit, not only
// through the delayed save.
TEST(Settings, ChangesMadeRightBeforeClosingAreInTheFileAfterExit) {
  {
    Harness h;
    press(h, GDK_KEY_d, GDK_CONTROL_MASK);
    zoom_in(h);
    press(h, GDK_KEY_t, GDK_CONTROL_MASK);
    // This waits only until the page shows all three changes; zoom 1.1 is one step from the
    // default 1.0.
    ASSERT_TRUE(
        h.wait_js("document.documentElement.classList.contains('dark') &&"
                  " document.getElementById('content').style.zoom === '1.1' &&"
                  " !document.getElementById('toc-panel').classList.contains('hidden')"));
    close_and_wait(h);
  }
  Json saved = settings_json();
  // settings_json gives a non-object when the file is missing or cannot be read.
  ASSERT_TRUE(saved.is_object()) << "no settings file after exit";
  EXPECT_EQ(saved["darkMode"], true);
  EXPECT_EQ(saved["zoomLevel"], 1.1);
  EXPECT_EQ(saved["tocVisible"], true);
  // A third start checks that the saved values are shown again.
  Harness h;
  EXPECT_EQ(theme_state(h)["dark"], true);
  EXPECT_EQ(zoom_number(h), 1.1);
  EXPECT_EQ(h.eval("return document.getElementById('toc-panel').classList.contains('hidden');"),
            false);
}

// A long document: the window can scroll far past the diagram.
std::string long_document(bool with_diagram) {
  // Paragraphs 5, 25 and 45 (i % 20 == 5) carry the search word, giving the 1/3 the theme tests
  // wait for; the diagram, when asked for, follows paragraph 10.
  std::string md = "# Motivy\n\n";
  for (int i = 0; i < 60; ++i) {
    md += "Odstavec " + std::to_string(i) + " s dostatkem textu, aby se dalo posouvat.";
    if (i % 20 == 5) md += " Hledanéslovo zde.";
    md += "\n\n";
    if (i == 10 && with_diagram) md += "```mermaid\ngraph TD\n  Start --> Konec\n```\n\n";
  }
  return md;
}

// Unlike the fixture's search in the search tests, this does not wait for focus; the callers wait
// on the counter instead.
void search_for(Harness& h, const std::string& text) {
  press(h, GDK_KEY_f, GDK_CONTROL_MASK);
  type(h, text);
}

// Scrolls the window and waits until it stands there (no smooth scroll left).
void scroll_to(Harness& h, int y) {
  // The pump lets a smooth scroll already under way, such as a jump to the first match, end first.
  // Each poll of wait_js runs scrollTo again and checks scrollY, so it repeats until the window
  // stays at y.
  h.pump(1.0);
  ASSERT_TRUE(h.wait_js("(window.scrollTo({top: " + std::to_string(y) +
                        ", behavior: 'instant'}), window.scrollY === " + std::to_string(y) + ")"));
}

TEST(Theme, SwitchOnAPageWithDiagramsDrawsItAgainAtTheSameOffsetAndDropsMarks) {
  fs::path doc = write_document(long_document(true));
  Harness h({doc.string()});
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .mermaid svg')", 30));
  search_for(h, "hledanéslovo");
  ASSERT_TRUE(h.wait_js("document.getElementById('search-count').textContent === '1/3'"));
  scroll_to(h, 900);
  // The old svg and its style text are kept on window so that after the switch the test can tell
  // the diagram was replaced and restyled; the script returns null so eval has a value.
  h.eval(
      "window.__oldSvg = document.querySelector('#content .mermaid svg');"
      "window.__oldStyle = window.__oldSvg.querySelector('style').textContent; return null;");

  press(h, GDK_KEY_d, GDK_CONTROL_MASK);
  ASSERT_TRUE(h.wait_js(
      "!window.__oldSvg.isConnected && document.querySelector('#content .mermaid svg')", 30))
      << "the diagram was not drawn again";
  EXPECT_TRUE(h.wait_js("window.scrollY === 900", 5)) << h.eval("return window.scrollY;");
  Json after = h.eval(
      "return {marks: document.querySelectorAll('mark.search-highlight').length,"
      " count: document.getElementById('search-count').textContent,"
      " barOpen: !document.getElementById('search-bar').classList.contains('hidden'),"
      " field: document.getElementById('search-input').value,"
      " restyled: document.querySelector('#content .mermaid svg style').textContent !=="
      " window.__oldStyle, scrollY: window.scrollY};");
  EXPECT_EQ(after, Json({{"marks", 0},
                         {"count", "0/0"},
                         {"barOpen", true},
                         {"field", "hledanéslovo"},
                         {"restyled", true},
                         {"scrollY", 900}}));
}

// Without a diagram the switch must not rebuild the content: the same mark nodes stay connected,
// the second one stays current after the F3 step, and the counter keeps 2/3.
TEST(Theme, SwitchOnAPageWithoutDiagramsLeavesTheDocumentAndMarks) {
  fs::path doc = write_document(long_document(false));
  Harness h({doc.string()});
  wait_shown(h, "Odstavec 59");
  search_for(h, "hledanéslovo");
  ASSERT_TRUE(h.wait_js("document.getElementById('search-count').textContent === '1/3'"));
  press(h, GDK_KEY_F3);
  ASSERT_TRUE(h.wait_js("document.getElementById('search-count').textContent === '2/3'"));
  h.eval(
      "window.__marks = [...document.querySelectorAll('mark.search-highlight')];"
      "window.__first = document.getElementById('content').firstElementChild; return null;");

  press(h, GDK_KEY_d, GDK_CONTROL_MASK);
  ASSERT_TRUE(h.wait_js("document.documentElement.classList.contains('dark')"));
  // The pump gives a rebuild time to happen if it would, so the check after it can show that
  // nothing was replaced.
  h.pump(1.0);
  Json after = h.eval(
      "return {kept: window.__marks.every(m => m.isConnected) && window.__first.isConnected,"
      " marks: document.querySelectorAll('mark.search-highlight').length,"
      " current: window.__marks[1].classList.contains('current'),"
      " count: document.getElementById('search-count').textContent};");
  EXPECT_EQ(after, Json({{"kept", true}, {"marks", 3}, {"current", true}, {"count", "2/3"}}));
}

}  // namespace
