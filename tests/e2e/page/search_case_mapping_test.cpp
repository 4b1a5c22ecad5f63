// Search marks the matched characters of the text as written also where
// lower-casing changes the length of a character (İ lower-cases to i and a
// combining dot above), in the text, in the query or in both.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document_folder.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;
using SearchCaseMapping = e2e::DocumentFolderTest;

TEST_F(SearchCaseMapping, MarksCoverExactlyTheMatchedCharacters) {
  fs::path p = doc("i.md",
                   "# Města\n\n"
                   "İstanbul a istanbul.\n\n"
                   "İİ kočka İ kočka\n\n"
                   "Kočka bez tečky.\n\n"
                   "DİYARBAKIR\n\n"
                   "\xF0\x90\x90\x80İ\xF0\x90\x90\x80 konec Sasanka1.\n");
  Harness h({p.string()});
  ASSERT_TRUE(
      h.wait_js("document.getElementById('content').textContent.includes('Sasanka1') && "
                "performance.getEntriesByName('render:table of contents').length > 0",
                30));
  struct Case {
    std::string query;
    std::vector<std::string> marked;  // the marks' texts in document order
  };
  const Case cases[] = {
      // A query that lower-cases longer than it is.
      {"İ", {"İ", "İ", "İ", "İ", "İ", "İ"}},
      {"İs", {"İs"}},
      {"i̇y", {"İY"}},
      // Matches after such characters in the same text.
      {"kočka", {"kočka", "kočka", "Kočka"}},
      {"istanbul", {"istanbul"}},
      {"bakir", {"BAKIR"}},
      {"\xF0\x90\x90\xA8", {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80"}},
      {"\xF0\x90\x90\xA8i̇\xF0\x90\x90\xA8 konec", {"\xF0\x90\x90\x80İ\xF0\x90\x90\x80 konec"}},
      // A match that ends inside a character's lower case marks all of it.
      {"di", {"Dİ"}},
      {"nikde", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("query \"" + c.query + "\"");
    Json state = h.eval(R"JS(
      const content = document.getElementById('content');
      const before = content.textContent;
      openSearchBar();
      const input = document.getElementById('search-input');
      input.value = )JS" +
                        Json(c.query).dump() + R"JS(;
      input.dispatchEvent(new Event('input'));
      const marks = Array.from(content.querySelectorAll('mark.search-highlight'));
      // A mark that splits a surrogate pair shows U+FFFD for the lone half.
      const text = (m) => m.textContent.replace(/[\uD800-\uDFFF]/gu, '\uFFFD');
      return {marked: marks.map(text), same: content.textContent === before,
              counter: document.getElementById('search-count').textContent};
    )JS");
    EXPECT_EQ(state["marked"], Json(c.marked));
    EXPECT_EQ(state["same"], true) << "the marks changed the text";
    EXPECT_EQ(state["counter"], c.marked.empty() ? "0/0" : "1/" + std::to_string(c.marked.size()));
  }
}

}  // namespace
