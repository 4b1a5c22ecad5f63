// The search bar driven by keys: what gets marked, the counter, stepping with
// wrap-around, closing and opening again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features_util.h"
#include "harness.h"

namespace {

using namespace features;

const char* kDocument =
    "# Hledání\n\n"
    "aaaa\n\n"
    "Čeština: ČŘŽ a čřž. Žába, ŽÁBA a zaba.\n\n"
    "**rozdělená** fráze a běžná věta\n\n"
    "```js\nconst hodnota = 1;\n```\n\n"
    "```mermaid\ngraph TD\n  Diagramovy --> Uzlik\n```\n\n"
    "Opakované slovo kočka, další kočka a poslední kočka.\n\n"
    "xyzxyz\n";

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>(std::vector<std::string>{write_document(kDocument).string()});
    ASSERT_TRUE(h_->wait_js("document.querySelector('#content .mermaid svg')", 30))
        << "the diagram was not drawn";
    wait_shown(*h_, "xyzxyz");
  }

  // Opens the bar with Ctrl+F (which selects the field's text) and types over it.
  void search(const std::string& query) {
    press(*h_, GDK_KEY_f, GDK_CONTROL_MASK);
    ASSERT_TRUE(
        h_->wait_js("(f => document.activeElement === f && f.selectionStart === 0 &&"
                    " f.selectionEnd === f.value.length)(document.getElementById('search-input'))"))
        << "Ctrl+F did not focus the field and select its text";
    if (query.empty()) {
      press(*h_, GDK_KEY_BackSpace);
    } else {
      type(*h_, query);
    }
    ASSERT_EQ(field(), query) << "the keys did not reach the field";
  }

  std::string field() {
    return h_->eval("return document.getElementById('search-input').value;").get<std::string>();
  }
  std::string counter() {
    return h_->eval("return document.getElementById('search-count').textContent;")
        .get<std::string>();
  }
  // Marks anywhere in the page, whether they lie in the content area, and
  // which of them is current.
  Json marks() {
    return h_->eval(
        "const all = [...document.querySelectorAll('mark')];"
        "return {texts: all.map(m => m.textContent),"
        " inContent: all.every(m => m.closest('#content') && "
        "m.classList.contains('search-highlight')),"
        " current: all.flatMap((m, i) => m.classList.contains('current') ? [i] : [])};");
  }
  bool bar_open() {
    return h_->eval("return !document.getElementById('search-bar').classList.contains('hidden');")
        .get<bool>();
  }

  std::unique_ptr<Harness> h_;
};

struct SearchCase {
  std::string query;
  std::vector<std::string> found;  // the marked texts in document order
  std::string counter;
};

TEST_F(Search, WhatIsMarked) {
  const SearchCase cases[] = {
      // Matches do not overlap: the search goes on after each match.
      {"aa", {"aa", "aa"}, "1/2"},
      // Case folds, Czech letters with carons included, the marks keep the text as written.
      {"čřž", {"ČŘŽ", "čřž"}, "1/2"},
      {"ČŘŽ", {"ČŘŽ", "čřž"}, "1/2"},
      {"žába", {"Žába", "ŽÁBA"}, "1/2"},
      // Accents are not folded.
      {"zaba", {"zaba"}, "1/1"},
      // A phrase split by markup, or by the highlighter's tokens, is not found.
      {"rozdělená fráze", {}, "0/0"},
      {"rozdělená", {"rozdělená"}, "1/1"},
      {"const hodnota", {}, "0/0"},
      {"hodnota", {"hodnota"}, "1/1"},
      // The text of a drawn diagram is never matched.
      {"diagramovy", {}, "0/0"},
      {"uzlik", {}, "0/0"},
      {"nikdenic", {}, "0/0"},
      {"", {}, ""},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE("query \"" + c.query + "\"");
    search(c.query);
    Json m = marks();
    EXPECT_EQ(m["texts"], Json(c.found));
    EXPECT_EQ(m["inContent"], true);
    EXPECT_EQ(m["current"], c.found.empty() ? Json::array() : Json::array({0}));
    EXPECT_EQ(counter(), c.counter);
    EXPECT_TRUE(bar_open());
  }
}

TEST_F(Search, StepsWrapBothWaysAndTheCounterFollows) {
  search("kočka");
  ASSERT_EQ(counter(), "1/3");
  struct Step {
    const char* how;
    std::function<void()> press;
    int current;
  };
  const Step steps[] = {
      {"F3", [&] { press(*h_, GDK_KEY_F3); }, 1},
      {"F3", [&] { press(*h_, GDK_KEY_F3); }, 2},
      {"F3 wraps to the first", [&] { press(*h_, GDK_KEY_F3); }, 0},
      {"Shift+F3 wraps to the last", [&] { press(*h_, GDK_KEY_F3, GDK_SHIFT_MASK); }, 2},
      {"Shift+F3", [&] { press(*h_, GDK_KEY_F3, GDK_SHIFT_MASK); }, 1},
      {"Ctrl+F3 steps forwards", [&] { press(*h_, GDK_KEY_F3, GDK_CONTROL_MASK); }, 2},
      {"Enter in the field", [&] { press(*h_, GDK_KEY_Return); }, 0},
      {"Shift+Enter in the field", [&] { press(*h_, GDK_KEY_Return, GDK_SHIFT_MASK); }, 2},
      {"the next button", [&] { click(*h_, "#search-next"); }, 0},
      {"the previous button", [&] { click(*h_, "#search-prev"); }, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.how);
    s.press();
    EXPECT_EQ(marks()["current"], Json::array({s.current}));
    EXPECT_EQ(counter(), std::to_string(s.current + 1) + "/3");
  }
  EXPECT_EQ(field(), "kočka") << "Enter changed the field";
}

TEST_F(Search, ClosingDropsMarksAndOpeningAgainRestoresThemFromTheFirst) {
  search("kočka");
  press(*h_, GDK_KEY_F3);
  ASSERT_EQ(counter(), "2/3");

  press(*h_, GDK_KEY_Escape);
  EXPECT_FALSE(bar_open());
  EXPECT_EQ(marks()["texts"], Json::array());
  EXPECT_EQ(field(), "kočka");
  EXPECT_FALSE(h_->exited()) << "Esc with the bar open ended the application";

  press(*h_, GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_TRUE(bar_open());
  EXPECT_EQ(marks(),
            Json({{"texts", {"kočka", "kočka", "kočka"}}, {"inContent", true}, {"current", {0}}}));
  EXPECT_EQ(counter(), "1/3");

  // F3 with the bar closed only opens it and searches the old text.
  click(*h_, "#search-close");
  EXPECT_FALSE(bar_open());
  EXPECT_EQ(marks()["texts"], Json::array());
  press(*h_, GDK_KEY_F3);
  EXPECT_TRUE(bar_open());
  EXPECT_EQ(marks()["current"], Json::array({0}));
  EXPECT_EQ(counter(), "1/3");
  press(*h_, GDK_KEY_F3);
  EXPECT_EQ(counter(), "2/3");
}

TEST_F(Search, AfterClosingTheTextReadsAsOneNodeAgain) {
  const char* paragraph =
      "[...document.querySelectorAll('#content p')].find(p => p.textContent === 'xyzxyz')";
  std::string before = h_->eval("return document.getElementById('content').innerHTML;");
  search("z");
  ASSERT_GT(h_->eval(std::string("return ") + paragraph + ".childNodes.length;").get<int>(), 1);
  press(*h_, GDK_KEY_Escape);
  EXPECT_EQ(h_->eval(std::string("return ") + paragraph + ".childNodes.length;"), 1);
  EXPECT_EQ(h_->eval("return document.getElementById('content').innerHTML;"), before);
  // Only merged text is found across the places where the marks stood.
  search("zx");
  EXPECT_EQ(marks()["texts"], Json::array({"zx"}));
  EXPECT_EQ(counter(), "1/1");
}

}  // namespace
