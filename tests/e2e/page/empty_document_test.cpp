// A document that converts to nothing leaves the content area with no nodes
// at all, after a document that showed something too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document_folder.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;
using EmptyDocument = e2e::DocumentFolderTest;

// Each case loads the document that shows something and then its empty one within one script, so
// every empty render replaces content that had nodes.
TEST_F(EmptyDocument, LeavesTheContentWithoutNodes) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"an empty file", ""},
      {"blank lines", "\n\n   \n\t\n"},
      {"a byte-order mark", "\xEF\xBB\xBF"},
      {"a link reference definition", "[odkaz]: https://example.org/\n"},
  };
  fs::path shown = doc("shown.md", "# Předtím\n\nText Bledule1.\n");
  Harness h({shown.string()});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file name from the running count, so no load reuses a file that an
    // earlier case wrote.
    fs::path p = doc("empty" + std::to_string(n++) + ".md", c.text);
    Json state = h.eval(R"JS(
      await loadFile()JS" +
                        Json(shown.string()).dump() + R"JS();
      const before = document.getElementById('content').childNodes.length;
      await loadFile()JS" +
                        Json(p.string()).dump() + R"JS();
      const content = document.getElementById('content');
      return {before, nodes: Array.from(content.childNodes).map(n => n.nodeName), title: document.title,
              toc: document.getElementById('toc-list').childNodes.length};
    )JS");
    // Proves the earlier render left nodes, so an empty result below comes from the empty document
    // and not from content never filled.
    EXPECT_GT(state["before"].get<int>(), 0);
    EXPECT_EQ(state["nodes"], Json::array());
    // The title still names the empty file, so its load went through although nothing shows.
    EXPECT_EQ(state["title"], p.filename().string() + " — Markdown Viewer");
    EXPECT_EQ(state["toc"], 0);
  }
}

}  // namespace
