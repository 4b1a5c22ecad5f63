// The window around the page: drops on it stay with the shell and reach the
// page only as events, and GTK's own keys leave the page's keys alone.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::DragOffer;
using e2e::DragOutcome;
using e2e::Harness;
using e2e::Json;

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri;
  g_free(uri);
  return text;
}

// The shell's drag events as the page's listeners receive them, in order.
void record_drag_events(Harness& h) {
  h.eval(
      "window.__drags = [];"
      "for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])"
      "  await hostBridge.listenEvent(name, e => window.__drags.push([e.event, e.payload]));"
      "return null;");
}

Json position(int x, int y) { return {{"x", x}, {"y", y}}; }

// Waits until the page has heard `event` at the point (x, y) of the view: a
// drag's data comes from its source in turns of the loop of their own, so the
// page may hear of a drag a little after the pointer is there.
bool page_heard(Harness& h, const std::string& event, GdkPoint at) {
  return h.wait_js("window.__drags.some(([name, payload]) => name === " + Json(event).dump() +
                   " && payload.position.x === " + std::to_string(at.x) +
                   " && payload.position.y === " + std::to_string(at.y) + ")");
}

class WindowDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path dir = e2e::make_temp_dir("drops");
    doc_ = dir / "doc.md";
    e2e::write_file(doc_, "# Okno\n\nPůvodní dokument.\n");
    dropped_ = dir / "dropped.md";
    e2e::write_file(dropped_, "# Upuštěný soubor\n");
  }

  // The viewer is still on its own page with its document, and answers.
  void expect_viewer_unharmed(Harness& h) {
    EXPECT_EQ(h.eval("return location.href;"), "app://localhost/index.html");
    EXPECT_TRUE(
        h.wait_js("document.getElementById('content').innerText.includes("
                  "'Původní dokument.')"));
    EXPECT_EQ(h.eval("return await hostBridge.callCommand('read_md_file', {path: " +
                     Json(doc_.string()).dump() + "});"),
              "# Okno\n\nPůvodní dokument.\n");
  }

  fs::path doc_;
  fs::path dropped_;
};

TEST_F(WindowDrops, FilesTextAndLinksDroppedOnTheViewStayWithTheShell) {
  Harness h({doc_.string()});
  ASSERT_TRUE(
      h.wait_js("document.getElementById('content').innerText.includes("
                "'Původní dokument.')"));
  record_drag_events(h);
  struct Case {
    const char* name;
    DragOffer offer;
    Json paths;
  };
  const std::string link = "https://example.com/stranka";
  const Case cases[] = {
      // A file manager offers a file's URI, and the URI as text.
      {"file", {{file_uri(dropped_)}, file_uri(dropped_)}, Json::array({dropped_.string()})},
      {"text", {{}, "Prostý text k upuštění"}, Json::array()},
      // A browser offers a link as a URI and as its text.
      {"link", {{link}, link}, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.eval("window.__drags.length = 0; return null;");
    const std::vector<GdkPoint> points{{300, 200}, {420, 310}};
    DragOutcome outcome = h.drag_onto_view(c.offer, points, true, [&](size_t i) {
      EXPECT_TRUE(page_heard(h, i == 0 ? "drag-enter" : "drag-over", points[i])) << i;
    });
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.accepted) << "the drop was refused";
    EXPECT_TRUE(page_heard(h, "drag-drop", points.back()));
    h.pump(0.2);
    expect_viewer_unharmed(h);
    Json drags = h.eval("return window.__drags;");
    ASSERT_GE(drags.size(), 3u) << drags.dump();
    EXPECT_EQ(drags.front(),
              Json::array({"drag-enter", {{"paths", c.paths}, {"position", position(300, 200)}}}));
    EXPECT_EQ(drags.back(),
              Json::array({"drag-drop", {{"paths", c.paths}, {"position", position(420, 310)}}}));
    for (size_t i = 1; i + 1 < drags.size(); ++i) EXPECT_EQ(drags[i][0], "drag-over") << i;
    EXPECT_EQ(drags[drags.size() - 2],
              Json::array({"drag-over", {{"position", position(420, 310)}}}));
  }
  EXPECT_TRUE(h.console_errors().empty()) << Json(h.console_errors()).dump();
}

TEST_F(WindowDrops, ADragThatLeavesTheViewEndsWithALeaveAndNoDrop) {
  Harness h({doc_.string()});
  ASSERT_TRUE(
      h.wait_js("document.getElementById('content').innerText.includes("
                "'Původní dokument.')"));
  record_drag_events(h);
  DragOutcome outcome = h.drag_onto_view({{file_uri(dropped_)}, file_uri(dropped_)}, {{250, 150}},
                                         false, [&](size_t) {
                                           EXPECT_TRUE(page_heard(h, "drag-enter", {250, 150}));
                                         });
  EXPECT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.accepted);
  ASSERT_TRUE(h.wait_js("window.__drags.some(d => d[0] === 'drag-leave')"));
  h.pump(0.2);
  Json drags = h.eval("return window.__drags;");
  EXPECT_EQ(drags.front(), Json::array({"drag-enter",
                                        {{"paths", Json::array({dropped_.string()})},
                                         {"position", position(250, 150)}}}));
  EXPECT_EQ(drags.back(), Json::array({"drag-leave", nullptr}));
  for (const Json& d : drags) EXPECT_NE(d[0], "drag-drop") << drags.dump();
  expect_viewer_unharmed(h);
}

TEST(WindowKeys, F10ReachesThePageAsAnOrdinaryKeyAndTheMenuStaysClosed) {
  Harness h;
  h.eval(
      "window.__keys = [];"
      "addEventListener('keydown', e => window.__keys.push(e.key), true);"
      "return null;");
  GtkMenuShell* bar = GTK_MENU_SHELL(h.window().menu_bar());
  ASSERT_NE(bar, nullptr);
  h.real_keys("F10");
  EXPECT_TRUE(h.wait_js("window.__keys.includes('F10')")) << "F10 did not reach the page";
  EXPECT_EQ(gtk_menu_shell_get_selected_item(bar), nullptr) << "F10 opened the menu bar";
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
  // The next key is the page's too.
  h.real_keys("ctrl+d");
  EXPECT_TRUE(h.wait_js("document.documentElement.classList.contains('dark')"));
  EXPECT_EQ(h.eval("return window.__keys;"), Json::array({"F10", "Control", "d"}));

  // The mouse still opens the menu.
  GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_NE(titles, nullptr);
  GtkWidget* first = GTK_WIDGET(titles->data);
  g_list_free(titles);
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(first));
  h.real_click(first, 10, 5);
  EXPECT_TRUE(h.wait_until([&] { return gtk_widget_get_mapped(submenu); }))
      << "a click on the menu bar opened nothing";
  gtk_menu_shell_deactivate(bar);
  h.pump(0.1);
}

}  // namespace
