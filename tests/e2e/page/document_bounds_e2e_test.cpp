// The bounds on what one document may cost the page, in the real engine:
// the converter's time, and the memory its conversion and its display are
// estimated to take. Past a bound the render shows why, the window keeps
// answering, and the next render starts afresh. The tests shorten the bounds
// through the page's globals so that they run in seconds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;

const std::string kRenderError = "<h1>Chyba při zpracování markdownu</h1><p>";

// The time text for a bound of 1 s.
const std::string kTimeText =
    "Převod dokumentu nedoběhl do 1 s, a proto byl zastaven: dokument obsahuje něco, co "
    "převodník zpracovává neúměrně dlouho (například velmi dlouhý odstavec plný značek nebo "
    "hluboké vnoření).";

bool wait_rendered(Harness& h, const std::string& marker, double timeout = 30) {
  return h.wait_js(
      "document.getElementById('content').textContent.includes(" + Json(marker).dump() + ")",
      timeout);
}

// Texts on which the converter takes minutes or more, each a few kilobytes
// (short enough to have been converted on the page's thread, where nothing
// could stop it): far past a bound of a second on any machine, far below the
// memory bounds.
TEST(DocumentBounds, ConverterPastItsTimeIsStoppedAndTheRenderSaysWhy) {
  Harness h;
  Json results = h.eval(R"JS(
    converterTimeLimitMs = 1000;
    const cases = {
      'unclosed links': '[a]('.repeat(2500),
      'emphasis delimiters': '_a*'.repeat(8000),
      'list markers on one line': '- '.repeat(5000) + 'x',
      'nested brackets': '['.repeat(20000) + ']'.repeat(20000),
      'backtick runs': '` '.repeat(30000),
    };
    const results = {};
    for (const [name, text] of Object.entries(cases)) {
      // The page's thread stays free while the converter works.
      let turns = 0;
      const ticker = setInterval(() => turns++, 50);
      await renderMarkdown(text);
      clearInterval(ticker);
      results[name] = {
        html: document.getElementById('content').innerHTML,
        turns: turns > 5,
        workers: workerPools.converterWorkers,
      };
    }
    return results;
  )JS",
                        120);
  for (const auto& [name, r] : results.items()) {
    EXPECT_EQ(r["html"], kRenderError + kTimeText + "</p>") << name;
    EXPECT_EQ(r["turns"], true) << name;
    // The busy workers were stopped.
    EXPECT_EQ(r["workers"], nullptr) << name;
  }
  // The table of contents lists the message's heading, as after any render error.
  EXPECT_EQ(h.eval("return Array.from(document.querySelectorAll('#toc-list li')).map(li => "
                   "li.textContent);"),
            Json({"Chyba při zpracování markdownu"}));
  std::vector<std::string> errors = h.console_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Error rendering markdown: Error: " + kTimeText);
}

// A document opened from a file that hits the time bound; reloading tries
// again, and a document that converts in time then shows.
TEST(DocumentBounds, ReloadAfterTheTimeBoundConvertsAgain) {
  fs::path dir = e2e::make_temp_dir("bounds");
  fs::path p = dir / "pomalý.md";
  std::string slow = "# Pomalý\n\n";
  for (int i = 0; i < 2500; ++i) slow += "[a](";
  e2e::write_file(p, slow + "\n");
  Harness h;
  h.eval("converterTimeLimitMs = 1000; return null;");
  h.eval("window.__hostBridgeInternal.emit('open-file', " + Json(p.string()).dump() +
         "); return null;");
  ASSERT_TRUE(h.wait_js(
      "document.getElementById('content').innerHTML.startsWith(" + Json(kRenderError).dump() + ")",
      20));
  EXPECT_EQ(h.eval("return document.getElementById('content').innerHTML;"),
            kRenderError + kTimeText + "</p>");
  EXPECT_EQ(h.eval("return document.title;"), "pomalý.md — Markdown Viewer");

  std::string fine = "# Opravený\n\n" + std::string(2000, 'x') + "\n\nText Hořec1.\n";
  e2e::write_file(p, fine);
  h.key(GDK_KEY_F5);
  ASSERT_TRUE(wait_rendered(h, "Hořec1"));
  EXPECT_EQ(h.eval("return document.querySelector('#content h1').textContent;"), "Opravený");
}

// A document whose conversion or display would take more memory than the
// bound shows why instead of being converted or shown.
TEST(DocumentBounds, DocumentPastTheMemoryBoundIsRefusedWithTheEstimate) {
  Harness h;
  Json results = h.eval(R"JS(
    documentMemoryLimit = 64 * 1024 * 1024;
    const list = [];
    for (let k = 0; k < 400; k++) list.push(' '.repeat(2 * k) + '- položka ' + k);
    const quotes = [];
    for (let k = 0; k < 6000; k++) quotes.push('>'.repeat(60) + ' řádek ' + k);
    const cases = {
      'list nested 400 deep by indentation': list.join('\n'),
      'quotes nested 60 deep': quotes.join('\n'),
      '30 000 paragraphs': 'Odstavec.\n\n'.repeat(30000),
      'a table of 25 000 cells': '| a | b |\n|---|---|\n' + '| 1 | 2 |\n'.repeat(12500),
    };
    const results = {};
    for (const [name, text] of Object.entries(cases)) {
      await renderMarkdown(text);
      const c = document.getElementById('content');
      results[name] = {h1: c.querySelector('h1').textContent, p: c.querySelector('p').textContent};
    }
    return results;
  )JS",
                        120);
  const std::string nested_prefix =
      "Dokument nelze zobrazit: citace a seznamy jsou v něm vnořené tak hluboko, že by jejich "
      "převod zabral příliš mnoho paměti (odhadem ";
  const std::string limit = "; dokument smí zabrat nejvýše 64 MiB).";
  const Json want = {
      {"list nested 400 deep by indentation", nested_prefix + "145,9 MiB" + limit},
      {"quotes nested 60 deep", nested_prefix + "85,1 MiB" + limit},
      {"30 000 paragraphs",
       "Dokument nelze zobrazit: má příliš mnoho prvků (30\u00a0000) a jeho zobrazení by zabralo "
       "příliš mnoho paměti (odhadem 117,2 MiB" +
           limit},
      {"a table of 25 000 cells",
       "Dokument nelze zobrazit: má příliš mnoho prvků (37\u00a0506) a jeho zobrazení by zabralo "
       "příliš mnoho paměti (odhadem 146,6 MiB" +
           limit},
  };
  for (const auto& [name, r] : results.items()) {
    EXPECT_EQ(r["h1"], "Chyba při zpracování markdownu") << name;
    EXPECT_EQ(r["p"], want[name]) << name;
  }
}

}  // namespace
