// The page in the real engine: start-up, loading and rendering, safety of
// documents, keyboard map, reload.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "document_folder.h"
#include "harness.h"
#include "page_fixtures.h"

namespace {

namespace fs = std::filesystem;
using e2e::base64;
using e2e::Harness;
using e2e::Json;
using e2e::kPng;
using e2e::window_title;

const std::string kWelcome =
    "<h1>Markdown Viewer</h1><p>Žádný soubor — otevřete .md soubor jako argument příkazové "
    "řádky nebo double-clickem ve Finderu.</p>";

// Waits until the page has finished rendering the document whose text holds
// `marker` (the table of contents and the search reset come last).
bool wait_rendered(Harness& h, const std::string& marker, double timeout = 20) {
  return h.wait_js(
      "document.getElementById('content').textContent.includes(" + Json(marker).dump() +
          ") && document.getElementById('content').querySelector('.viewer-message') === null",
      timeout);
}

using PageE2E = e2e::DocumentFolderTest;

TEST_F(PageE2E, WithoutFileShowsWelcomeAndKeepsTitle) {
  Harness h({(dir_ / "missing.md").string(), dir_.string()});
  Json state = h.eval(R"JS(
    const c = document.getElementById('content');
    return {html: c.innerHTML, title: document.title,
            toc: document.getElementById('toc-list').children.length};
  )JS");
  EXPECT_EQ(state["html"], "<div class=\"viewer-message\">" + kWelcome + "</div>");
  EXPECT_EQ(state["title"], "Markdown Viewer");
  EXPECT_EQ(state["toc"], 0);
  EXPECT_EQ(window_title(h), "Markdown Viewer");
}

TEST_F(PageE2E, LoadedFileNamesTheDocumentAndTheWindow) {
  fs::path p = doc("Poznámky k vydání.md", "# Vydání\n\nText Kosatec1.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Kosatec1"));
  EXPECT_EQ(h.eval("return document.title;"), "Poznámky k vydání.md — Markdown Viewer");
  EXPECT_TRUE(
      h.wait_until([&] { return window_title(h) == "Poznámky k vydání.md — Markdown Viewer"; }));
  // The table of contents lists the heading and its click finds it.
  EXPECT_EQ(h.eval("const li = document.querySelector('#toc-list li');"
                   "return [li.textContent, li.title, li.dataset.level];"),
            Json({"Vydání", "Vydání", "1"}));
}

TEST_F(PageE2E, HeadingsAreNumberedInDocumentOrder) {
  // BOM first: the first line is still a heading.
  fs::path p = doc("h.md",
                   "\xEF\xBB\xBF# ATX first\n\nSetext\n======\n\n#\n\n"
                   "<h2 class=\"fancy\" id=\"own\">Raw HTML</h2>\n\n"
                   "- # In a list\n\n> ### In a quote\n\n<h3>spans\nlines</h3>\n\nEnd Lilie2.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Lilie2"));
  Json headings = h.eval(R"JS(
    return Array.from(document.querySelectorAll('#content h1, #content h2, #content h3'))
      .map(e => [e.tagName, e.getAttribute('id'), e.getAttribute('class'), e.textContent]);
  )JS");
  Json want = Json::array({
      {"H1", "heading-0", nullptr, "ATX first"},
      {"H1", "heading-1", nullptr, "Setext"},
      {"H1", nullptr, nullptr, ""},
      {"H2", "heading-2", nullptr, "Raw HTML"},
      {"H1", "heading-3", nullptr, "In a list"},
      {"H3", "heading-4", nullptr, "In a quote"},
      {"H3", nullptr, nullptr, "spans\nlines"},
  });
  EXPECT_EQ(headings, want);
  // The text kept its mark; only the render drops it.
  EXPECT_EQ(h.eval("return currentMarkdown.charCodeAt(0);"), 0xFEFF);
  // Only top-level headings are listed.
  EXPECT_EQ(h.eval("return Array.from(document.querySelectorAll('#toc-list li')).map(li => "
                   "li.textContent);"),
            Json({"ATX first", "Setext", "", "Raw HTML", "spans\nlines"}));
}

// The heading rewrite gives exactly the matches of the written expression,
// also where a line holds many unclosed heading tags.
TEST_F(PageE2E, HeadingRewriteMatchesTheExpression) {
  Harness h;
  Json result = h.eval(R"JS(
    const reference = (html) => {
      let k = 0;
      return html.replace(/<h([1-6])(?:\s[^>]*)?>(.+?)<\/h\1>/gi,
                          (m, level, text) => `<h${level} id="heading-${k++}">${text}</h${level}>`);
    };
    const pieces = ['<h1>', '<H2 a="b">', '</h1>', '</H2>', '<h3\n>', 'x', '\n', '<h1 >', '</h3>',
                    '<h4', '>', '\u2028', '<h5\tz>', 'é', '</h5>', ' ', '<h6/>', '<hr>'];
    let seed = 7;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) >>> 0; return seed % n; };
    const bad = [];
    for (let t = 0; t < 3000; t++) {
      let html = '';
      for (let i = rnd(14); i >= 0; i--) html += pieces[rnd(pieces.length)];
      if (numberHeadings(html) !== reference(html)) bad.push(html);
    }
    const many = '<h1>'.repeat(40000) + '<h1>x</h1>' + '<h2 class="a">'.repeat(40000);
    const manyOk = numberHeadings(many) ===
      '<h1 id="heading-0">' + '<h1>'.repeat(39999) + '<h1>x</h1>' + '<h2 class="a">'.repeat(40000);
    return {bad: bad.slice(0, 5), manyOk};
  )JS",
                       120);
  EXPECT_EQ(result["bad"], Json::array());
  EXPECT_EQ(result["manyOk"], true);
}

TEST_F(PageE2E, RelativeImagesAreEmbeddedOthersLeftAlone) {
  fs::create_directories(dir_ / "img");
  e2e::write_file(dir_ / "img" / "a.png", kPng);
  e2e::write_file(dir_ / "B.JPG", "jpeg bytes");
  e2e::write_file(dir_ / "c.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  e2e::write_file(dir_ / "obrázek 1.webp", "webp");
  e2e::write_file(dir_ / "noext", "raw");
  fs::path p =
      doc("img.md",
          "![a](./img/a.png) ![b](B.JPG) ![c](c.svg) ![d](<obrázek 1.webp>) ![e](noext)\n\n"
          "![missing](missing.png)\n\n"
          "<img src=\"HTTP://example.invalid/x.png\"> <img src=\"data:image/gif;base64,R0lGOD==\">"
          " <img src=\"/abs.png\"> <img src=\"#frag\"> <img src=\"//host/x.png\">"
          " <img src=\"Asset://localhost/x.png\"> <img src=\"FILE:///x.png\"> <img>\n\n"
          "Konec Tulipán3.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Tulipán3"));
  ASSERT_TRUE(
      h.wait_js("Array.from(document.images).slice(0, 5).every(i => i.src.startsWith('data:'))"));
  Json srcs = h.eval("return Array.from(document.images).map(i => i.getAttribute('src'));");
  ASSERT_EQ(srcs.size(), 14u) << srcs.dump();
  EXPECT_EQ(srcs[0], "data:image/png;base64," + base64(kPng));
  EXPECT_EQ(srcs[1], "data:image/jpeg;base64," + base64("jpeg bytes"));
  EXPECT_EQ(srcs[2],
            "data:image/svg+xml;base64," + base64("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  EXPECT_EQ(srcs[3], "data:image/webp;base64," + base64("webp"));
  EXPECT_EQ(srcs[4], "data:application/octet-stream;base64," + base64("raw"));
  // The missing image stays on its local-file URL.
  std::string missing = srcs[5];
  EXPECT_EQ(missing.rfind("asset://", 0), 0u) << missing;
  EXPECT_NE(missing.find("missing.png"), std::string::npos);
  Json untouched =
      Json::array({"HTTP://example.invalid/x.png", "data:image/gif;base64,R0lGOD==", "/abs.png",
                   "#frag", "//host/x.png", "Asset://localhost/x.png", "FILE:///x.png", nullptr});
  EXPECT_EQ(Json(std::vector<Json>(srcs.begin() + 6, srcs.end())), untouched);
  std::vector<std::string> errors = h.console_errors();
  int logged = 0;
  for (const auto& e : errors)
    if (e.rfind("Obrázek nelze inline pro tisk: " + (dir_ / "missing.png").string() + " ", 0) == 0)
      ++logged;
  EXPECT_EQ(logged, 1) << testing::PrintToString(errors);
  EXPECT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
}

TEST_F(PageE2E, MermaidBlockIsDrawnWithItsSourceIntact) {
  fs::path p = doc("m.md",
                   "```mermaid\ngraph TD\n  A[Start] --> B[\"R & D\"]\n  B -.-> "
                   "C[End]\n```\n\nText Sasanka4.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Sasanka4"));
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .mermaid svg') !== null", 20));
  Json state = h.eval(R"JS(
    const svg = document.querySelector('#content .mermaid svg');
    return {labels: Array.from(svg.querySelectorAll('text')).map(t => t.textContent.trim()).filter(Boolean),
            edges: svg.querySelectorAll('.flowchart-link, path.edge-thickness-normal').length,
            pre: document.querySelectorAll('#content pre').length};
  )JS");
  Json labels = state["labels"];
  for (const char* want : {"Start", "R & D", "End"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), Json(want)), labels.end()) << labels.dump();
  EXPECT_GE(state["edges"].get<int>(), 2);
  EXPECT_EQ(state["pre"], 0);
}

// What each code block shown is, beside what hljs.highlightElement makes of
// the same block of a fresh conversion; and which worker scripts the page
// starts from now on.
const char* kCompareBlocks = R"JS(
  window.compareBlocks = () => {
    const shown = Array.from(document.querySelectorAll('#content pre code'));
    const fresh = document.createElement('div');
    fresh.innerHTML = marked.parse(currentMarkdown);
    const expected = Array.from(fresh.querySelectorAll('pre code'));
    const describe = (e) => ({cls: e.className, html: e.innerHTML, highlighted: e.dataset.highlighted || null,
                              result: e.result || null, second: e.secondBest || null});
    const mismatches = [];
    expected.forEach((e, i) => {
      hljs.highlightElement(e);
      const a = JSON.stringify(describe(shown[i])), b = JSON.stringify(describe(e));
      if (a !== b && mismatches.length < 5) mismatches.push([i, a, b]);
    });
    return {count: shown.length === expected.length, mismatches};
  };
  const RealWorker = window.Worker;
  window.startedWorkers = [];
  window.Worker = function (url, options) {
    window.startedWorkers.push(String(url));
    return new RealWorker(url, options);
  };
  return null;
)JS";

// Every code block ends as hljs.highlightElement leaves it, also those whose
// language is detected away from the page's thread.
TEST_F(PageE2E, CodeBlocksAreHighlightedAsTheHighlighterDoes) {
  std::string md =
      "```js\nconst a = 1; // one\n```\n\n"
      "```\ndef f(x):\n    return x + 1\n```\n\n"
      "```\nSELECT name FROM users WHERE id = 1;\n```\n\n"
      "```\n{\"a\": [1, 2, {\"b\": null}]}\n```\n\n"
      "```\nplain words only\n```\n\n"
      "```delphi\nprocedure X; begin end;\n```\n\n"
      "```py\nimport os\nprint(os.sep)\n```\n\n"
      "```JS\nlet x = `t${1}`;\n```\n\n"
      "```c++\nint main() { return 0; }\n```\n\n"
      "```nosuchlanguage\nx := 1\n```\n\n"
      "```nohighlight\nleft alone\n```\n\n"
      "    indented code\n    #include <stdio.h>\n\n"
      "<pre><code>raw <b>html</b> code</code></pre>\n\n"
      "Konec Pivoňka5.\n";
  fs::path p = doc("code.md", md);
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Pivoňka5"));
  ASSERT_TRUE(h.wait_js("document.querySelectorAll('#content pre code.hljs').length >= 6"));
  h.eval(kCompareBlocks);
  Json result = h.eval(R"JS(
    const shown = document.querySelectorAll('#content pre code');
    return {...compareBlocks(), blocks: shown.length, python: shown[1].className,
            keyword: shown[0].querySelector('.hljs-keyword') !== null};
  )JS");
  EXPECT_EQ(result["blocks"], 13);
  EXPECT_EQ(result["count"], true);
  EXPECT_EQ(result["mismatches"], Json::array()) << result["mismatches"].dump(1);
  EXPECT_EQ(result["python"], "hljs language-python");
  EXPECT_EQ(result["keyword"], true);
}

// The highlighting workers are as many as the work needs, whether they were
// started ahead for a long text or for the work itself: the others end at
// once (each costs the page memory while it works), and the workers kept
// answer every block as the highlighter does here.
TEST_F(PageE2E, HighlightingKeepsTheWorkersItsWorkNeeds) {
  struct Case {
    const char* name;
    bool started_ahead;
    int blocks;  // of 2 KB of JavaScript each
    int wanted;  // workers the work needs
  };
  const Case cases[] = {
      {"little work, workers started ahead", true, 8, 1},
      {"work enough for workers, none started", false, 40, 1},
      {"work for three workers, started ahead", true, 300, 3},
  };
  Harness h;
  for (const Case& c : cases) {
    Json r = h.eval(R"JS(
      stopWorkers('highlightWorkers');
      if ()JS" + std::string(c.started_ahead ? "true" : "false") +
                        R"JS() {
        startWorkers('highlightWorkers', 'highlight_worker.js', HIGHLIGHT_WORKER_COUNT);
      }
      const started = (workerPools.highlightWorkers || []).length;
      const piece = document.createElement('div');
      const line = 'const a = [1, "b"]; // c\n';
      for (let i = 0; i < )JS" +
                        std::to_string(c.blocks) + R"JS(; i++) {
        const pre = document.createElement('pre');
        const code = document.createElement('code');
        code.className = 'language-js';
        code.textContent = 'let n' + i + ' = ' + i + ';\n' + line.repeat(80);
        pre.appendChild(code);
        piece.appendChild(pre);
      }
      const prepared = prepareHighlighting([piece]);
      const working = workerPools.highlightWorkers.length;
      const results = await prepared.results;
      const wrong = prepared.jobs.filter((job, i) => !results[i] ||
        results[i].value !== hljs.highlight(job.text, {language: job.language, ignoreIllegals: true}).value);
      return {started, working, jobs: prepared.jobs.length, wrong: wrong.length, most: HIGHLIGHT_WORKER_COUNT,
              after: workerPools.highlightWorkers};
    )JS",
                    120);
    const int most = r["most"].get<int>();
    EXPECT_EQ(r["started"].get<int>(), c.started_ahead ? most : 0) << c.name;
    EXPECT_EQ(r["working"].get<int>(), std::min(c.wanted, most)) << c.name;
    EXPECT_EQ(r["jobs"].get<int>(), c.blocks) << c.name;
    EXPECT_EQ(r["wrong"].get<int>(), 0) << c.name;
    EXPECT_EQ(r["after"], nullptr) << c.name;
  }
}

// A document whose code is highlighted in the highlighting workers, which
// start with its conversion: blocks named in several languages and by
// aliases, blocks to detect, blocks left alone. Each section's blocks differ
// from the others', so a result put on the wrong block shows.
std::string long_code_document() {
  std::string md = "# Kód\n\n";
  std::string filler;
  for (int i = 0; i < 300; i++) filler += "výplň textu, ";
  for (int k = 0; md.size() < 300 * 1024; k++) {
    const std::string n = std::to_string(k);
    md += "## Oddíl " + n + "\n\n" + filler + "\n\n" + "```js\nconst a" + n +
          " = 1; // one\n```\n\n" + "```\ndef f" + n + "(x):\n    return x + " + n + "\n```\n\n" +
          "```\nSELECT name FROM users WHERE id = " + n + ";\n```\n\n" +
          "```py\nimport os\nprint(os.sep, " + n + ")\n```\n\n" + "```JS\nlet x = `t${" + n +
          "}`;\n```\n\n" + "```c++\nint main() { return " + n + "; }\n```\n\n" +
          "```delphi\nprocedure X" + n + "; begin end;\n```\n\n" + "```nohighlight\nleft alone " +
          n + "\n```\n\n" + "    indented code " + n + "\n\n";
  }
  return md + "Konec Pivoňka9.\n";
}

// The render's last step has run.
const char* kRenderEnded = "performance.getEntriesByName('render:table of contents').length > 0";

// However the highlighting workers start and whether they answer, every
// block ends as hljs.highlightElement leaves it.
TEST_F(PageE2E, CodeHighlightedInWorkersIsAsTheHighlighterDoes) {
  fs::path p = doc("long_code.md", long_code_document());
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js(kRenderEnded, 60));
  h.eval(kCompareBlocks);
  struct Case {
    std::string name;
    std::string render;  // script that renders the document again
    bool workers;        // highlighting workers start for it
  };
  const std::vector<Case> cases = {
      {"at start-up", "", false},
      {"reloaded", "await actions.reload();", true},
      {"rendered again", "await renderMarkdown(currentMarkdown);", true},
      {"workers cannot start",
       "const W = window.Worker;"
       "window.Worker = function (url, o) {"
       "  if (String(url) === 'highlight_worker.js') throw new Error('no workers');"
       "  return new W(url, o);"
       "};"
       "try { await renderMarkdown(currentMarkdown); } finally { window.Worker = W; }",
       false},
      {"workers fail to load",
       "const W = window.Worker;"
       "window.Worker = function (url, o) {"
       "  return new W(String(url) === 'highlight_worker.js' ? 'no_such_worker.js' : url, o);"
       "};"
       "try { await renderMarkdown(currentMarkdown); } finally { window.Worker = W; }",
       false},
  };
  for (const Case& c : cases) {
    Json result = h.eval("window.startedWorkers = [];" + c.render +
                             "return {...compareBlocks(),"
                             "  workers: startedWorkers.includes('highlight_worker.js'),"
                             "  pool: workerPools.highlightWorkers};",
                         240);
    EXPECT_EQ(result["count"], true) << c.name;
    EXPECT_EQ(result["mismatches"], Json::array())
        << c.name << ": " << result["mismatches"].dump(1);
    if (c.workers) EXPECT_EQ(result["workers"], true) << c.name;
    // Their work done, none is kept.
    EXPECT_EQ(result["pool"], nullptr) << c.name;
  }
}

// A document whose conversion fails after its highlighting workers started
// shows the error, and keeps no workers.
TEST_F(PageE2E, FailedConversionKeepsNoHighlightingWorkers) {
  fs::path p = doc("long_code.md", long_code_document());
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js(kRenderEnded, 60));
  h.eval(kCompareBlocks);
  Json state = h.eval(R"JS(
    const limit = documentMemoryLimit;
    documentMemoryLimit = 1;
    try { await renderMarkdown(currentMarkdown); } finally { documentMemoryLimit = limit; }
    return {h1: document.querySelector('#content h1').textContent,
            workers: startedWorkers.includes('highlight_worker.js'), pool: workerPools.highlightWorkers};
  )JS",
                      60);
  EXPECT_EQ(state["h1"], "Chyba při zpracování markdownu");
  EXPECT_EQ(state["workers"], true);
  EXPECT_EQ(state["pool"], nullptr);
}

// The code blocks that a long text's fences give are read from the text, so
// that their highlighting can start with the conversion: each as the
// converter writes it, with its exact text and language, wherever a fence
// opens a block at the start of a line or in a list item.
TEST_F(PageE2E, FencedBlocksAreReadFromTheTextAsTheConverterWritesThem) {
  struct Case {
    const char* name;
    const char* markdown;
  };
  const Case cases[] = {
      {"blank line before the closing fence", "```python\ndef f():\n    return 1\n\n```\n"},
      {"tilde fence", "~~~ruby\nputs 1\n~~~\n"},
      {"nested fences", "````markdown\n```js\nlet a = 1;\n```\n````\n\n```js\nlet b = 2;\n```\n"},
      {"in a list item", "- item\n\n  ```js\n  let a = 1;\n    let b = 2;\n  ```\n"},
      {"in an ordered list item", "1. item\n\n   ```python\n   x = 1\n   ```\n"},
      {"tabs in the code", "```go\nfunc f() {\n\treturn\n}\n```\n"},
      {"CRLF line ends", "```js\r\nlet a = 1;\r\n```\r\n\r\n```\r\nSELECT 1;\r\n```\r\n"},
      {"no closing fence", "text\n\n```js\nlet a = 1;\n\nlet b = 2;\n"},
      {"indented fence", "  ```js\n    let a = 1;\n  let b = 2;\n ```\n"},
      {"info string of several words", "``` js title=\"x\"\nlet a = 1;\n```\n"},
      {"escaped info string", "```c\\+\\+\nint a;\n```\n"},
      {"longer closing fence", "```js\nlet a = 1;\n`````\n"},
      {"text after a fence is no closing fence", "```js\nlet a = 1;\n``` no\n```\n"},
      {"backtick in the info string", "```js`\nlet a = 1;\n```\n"},
      {"no language, an unknown one, none wanted",
       "```\nSELECT 1;\n```\n\n```nosuchlanguage\nx\n```\n\n```nohighlight\ny\n```\n"},
      {"characters the converter escapes", "```html\n<a href=\"x\">&amp; 'q'</a>\n```\n"},
  };
  Harness h;
  for (const Case& c : cases) {
    Json r = h.eval("const md = " + Json(c.markdown).dump() + R"JS(;
      const t = document.createElement('template');
      t.innerHTML = marked.parse(md);
      const written = [];
      for (const code of t.content.querySelectorAll('pre code')) {
        const language = workerLanguage(code);
        if (language !== null) written.push({text: code.textContent, language});
      }
      return {read: expectedJobs(md), written};
    )JS");
    EXPECT_EQ(r["read"], r["written"]) << c.name;
  }
}

// Results made early from the text go only to blocks of exactly their text
// and language: fences that the text alone misreads (in a quote, in a deeper
// list, inside an HTML block) end as the highlighter leaves them too.
TEST_F(PageE2E, EarlyResultsGoOnlyToTheBlocksTheyWereMadeFor) {
  const std::string misread =
      "> ```js\n> let quoted = 1;\n> ```\n\n"
      "- a\n  - b\n\n    ```js\n    let listed = 2;\n    ```\n\n"
      "<div>\n```js\nlet inside = 3;\n```\n\n"
      "```js\nlet after = 4;\n```\n\n";
  std::string md = long_code_document();
  for (std::size_t at = md.find("## Oddíl 1"); at != std::string::npos;
       at = md.find("## Oddíl 1", at + 1)) {
    md.insert(at, misread);
    at += misread.size();
  }
  fs::path p = doc("misread.md", md);
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js(kRenderEnded, 60));
  h.eval(kCompareBlocks);
  Json result = h.eval(R"JS(
    window.startedWorkers = [];
    await renderMarkdown(currentMarkdown);
    const read = expectedJobs(currentMarkdown);
    const t = document.createElement('template');
    t.innerHTML = marked.parse(currentMarkdown);
    const written = new Set(Array.from(t.content.querySelectorAll('pre code'), (c) => c.textContent));
    return {...compareBlocks(), workers: startedWorkers.includes('highlight_worker.js'),
            misread: read.filter((job) => !written.has(job.text)).length, pool: workerPools.highlightWorkers};
  )JS",
                       240);
  EXPECT_EQ(result["workers"], true);
  EXPECT_GT(result["misread"].get<int>(), 0);
  EXPECT_EQ(result["count"], true);
  EXPECT_EQ(result["mismatches"], Json::array()) << result["mismatches"].dump(1);
  EXPECT_EQ(result["pool"], nullptr);
}

// A render overtaken while the highlighting it started with its conversion
// is still running drops that work: the workers doing it end as the next
// render starts its own, or at the latest as the next render highlights, and
// the document shown is the next one's, highlighted as the highlighter does.
TEST_F(PageE2E, RenderOvertakenWhileItsEarlyHighlightingRunsDropsIt) {
  fs::path p = doc("long_code.md", long_code_document());
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js(kRenderEnded, 60));
  h.eval(kCompareBlocks);
  h.eval(R"JS(
    const W = window.Worker;
    window.Worker = function (url, o) {
      const worker = new W(url, o);
      if (String(url) === 'highlight_worker.js') {
        highlightWorkers.push(worker);
        const end = worker.terminate;
        worker.terminate = function () { this.ended = true; return end.call(this); };
      }
      return worker;
    };
    window.highlightWorkers = [];
    return null;
  )JS");
  struct Case {
    std::string name;
    std::string next;    // expression for the text of the render that overtakes
    bool ends_at_start;  // the first render's workers end as the next starts
  };
  const std::vector<Case> cases = {
      {"the same text again", "currentMarkdown", true},
      {"another long text",
       "currentMarkdown.replace(/const a/g, 'const b').replace(/SELECT/g, 'DELETE')", true},
      {"a short text", "'```js\\nlet short = 1;\\n```\\n\\nKrátký Rozrazil1.\\n'", false},
  };
  for (const Case& c : cases) {
    Json r = h.eval("const next = " + c.next + R"JS(;
      highlightWorkers.length = 0;
      const first = renderMarkdown(currentMarkdown);
      const firsts = highlightWorkers.slice();
      const second = renderMarkdown(next);
      const endedAtStart = firsts.length > 0 && firsts.every((w) => w.ended);
      await Promise.all([first, second]);
      currentMarkdown = next;
      return {...compareBlocks(), firsts: firsts.length, endedAtStart,
              allEnded: highlightWorkers.every((w) => w.ended), pool: workerPools.highlightWorkers,
              shown: document.getElementById('content').textContent.includes('Konec Pivoňka9')};
    )JS",
                    240);
    EXPECT_GT(r["firsts"].get<int>(), 0) << c.name;
    if (c.ends_at_start) {
      EXPECT_EQ(r["endedAtStart"], true) << c.name;
    }
    EXPECT_EQ(r["allEnded"], true) << c.name;
    EXPECT_EQ(r["pool"], nullptr) << c.name;
    EXPECT_EQ(r["shown"], c.ends_at_start) << c.name;
    EXPECT_EQ(r["count"], true) << c.name;
    EXPECT_EQ(r["mismatches"], Json::array()) << c.name << ": " << r["mismatches"].dump(1);
  }
}

// The highlighting that starts as a long text comes in is taken over by the
// render of that text only: a render of another text starts its own, one
// whose workers were stopped since does the work again, and each shows its
// blocks as the highlighter does.
TEST_F(PageE2E, HighlightingStartedAheadIsTakenOnlyByItsOwnText) {
  fs::path p = doc("long_code.md", long_code_document());
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js(kRenderEnded, 60));
  h.eval(kCompareBlocks);
  Json results = h.eval(R"JS(
    const a = currentMarkdown;
    const b = a.replace(/const a/g, 'const b');
    const cases = {
      'its own text': [a, a, false],
      'another text': [a, b, false],
      'its workers stopped since': [b, b, true],
    };
    const results = {};
    for (const [name, [ahead, shown, stop]] of Object.entries(cases)) {
      startHighlightingFor(ahead);
      if (stop) stopWorkers('highlightWorkers');
      window.startedWorkers = [];
      await renderMarkdown(shown);
      currentMarkdown = shown;
      results[name] = {...compareBlocks(), ahead: highlightingAhead, pool: workerPools.highlightWorkers,
                       started: startedWorkers.includes('highlight_worker.js')};
    }
    return results;
  )JS",
                        240);
  const Json want_started = {
      {"its own text", false}, {"another text", true}, {"its workers stopped since", true}};
  for (const auto& [name, r] : results.items()) {
    EXPECT_EQ(r["started"], want_started[name]) << name;
    EXPECT_EQ(r["ahead"], nullptr) << name;
    EXPECT_EQ(r["pool"], nullptr) << name;
    EXPECT_EQ(r["count"], true) << name;
    EXPECT_EQ(r["mismatches"], Json::array()) << name << ": " << r["mismatches"].dump(1);
  }
  EXPECT_EQ(results.size(), 3u);
}

TEST_F(PageE2E, LoadErrorShowsTheTextEscaped) {
  fs::path good = doc("good.md", "# Dobrý\n\nText Iris6.\n");
  fs::path bad = dir_ / "<b>chybí</b>.md";
  fs::path latin = doc("latin1.md", std::string("caf\xe9\n"));
  Harness h({good.string()});
  ASSERT_TRUE(wait_rendered(h, "Iris6"));
  for (const fs::path& path : {bad, latin}) {
    h.eval("window.__hostBridgeInternal.emit('open-file', " + Json(path.string()).dump() +
           "); return null;");
    ASSERT_TRUE(h.wait_js("document.querySelector('#content .viewer-message h1') !== null"));
    Json state = h.eval(R"JS(
      const m = document.querySelector('#content .viewer-message');
      return {h1: m.querySelector('h1').textContent, p: m.querySelector('p').textContent,
              bold: m.querySelectorAll('b').length, title: document.title,
              toc: document.getElementById('toc-list').children.length,
              file: currentFile};
    )JS");
    EXPECT_EQ(state["h1"], "Soubor nelze načíst");
    EXPECT_EQ(state["p"].get<std::string>().rfind(path.string() + ": ", 0), 0u) << state.dump();
    EXPECT_EQ(state["bold"], 0);
    // The shown document stays the current one; the message leaves no stale entries.
    EXPECT_EQ(state["title"], "good.md — Markdown Viewer");
    EXPECT_EQ(state["file"], good.string());
    EXPECT_EQ(state["toc"], 0);
    h.eval("document.getElementById('content').replaceChildren(); return null;");
  }
}

// The document named at start is read while the settings load; a read that
// fails still shows its error, and nothing of the document is taken.
TEST_F(PageE2E, StartupReadErrorShowsTheTextAndTakesNothing) {
  fs::path latin = doc("latin1.md", std::string("# caf\xe9\n"));
  Harness h({latin.string()});
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .viewer-message h1') !== null"));
  Json state = h.eval(R"JS(
    const m = document.querySelector('#content .viewer-message');
    return {h1: m.querySelector('h1').textContent, p: m.querySelector('p').textContent,
            title: document.title, file: currentFile, text: currentMarkdown};
  )JS");
  EXPECT_EQ(state["h1"], "Soubor nelze načíst");
  EXPECT_EQ(state["p"], latin.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(state["title"], "Markdown Viewer");
  EXPECT_EQ(state["file"], nullptr);
  EXPECT_EQ(state["text"], nullptr);
  EXPECT_EQ(window_title(h), "Markdown Viewer");
}

TEST_F(PageE2E, RenderErrorShowsTheMessageEscaped) {
  fs::path p = doc("r.md", "# Před\n\nText Orsej7.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Orsej7"));
  Json state = h.eval(R"JS(
    const real = window.parseMarkdownInBlocks;
    window.parseMarkdownInBlocks = () => { throw new Error('<i>rozbité</i> & pryč'); };
    try { await renderMarkdown('# x'); } finally { window.parseMarkdownInBlocks = real; }
    const c = document.getElementById('content');
    return {html: c.innerHTML, toc: Array.from(document.querySelectorAll('#toc-list li')).map(li => li.textContent)};
  )JS");
  EXPECT_EQ(state["html"],
            "<h1>Chyba při zpracování markdownu</h1><p>&lt;i&gt;rozbité&lt;/i&gt; &amp; pryč</p>");
  EXPECT_EQ(state["toc"], Json({"Chyba při zpracování markdownu"}));
  std::vector<std::string> errors = h.console_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Error rendering markdown: Error: <i>rozbité</i> & pryč");
}

// A document never runs script; its other markup stays, and it cannot take
// the page's own ids.
TEST_F(PageE2E, DocumentRunsNoScriptAndKeepsItsMarkup) {
  std::string md =
      "<style>.keep-style { color: red; }</style>\n\n"
      "# Nadpis\n\n"
      "<script>window.__ran = 'script';</script>\n\n"
      "<img src=\"x\" onerror=\"window.__ran = 'onerror'\">\n\n"
      "<svg><script>window.__ran = 'svg script'</script><circle onload=\"window.__ran='svg "
      "onload'\"/></svg>\n\n"
      "<iframe srcdoc=\"<script>parent.__ran = 'iframe'</script>\"></iframe>\n\n"
      "<details open ontoggle=\"window.__ran = 'ontoggle'\"><summary>s</summary>d</details>\n\n"
      "<math><mtext><table><mglyph><style><img src=x "
      "onerror=\"window.__ran='mxss'\"></style></mglyph></table></mtext></math>\n\n"
      "<object data=\"javascript:window.__ran='object'\"></object><embed "
      "src=\"javascript:window.__ran='embed'\">\n\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:window.__ran='meta'\">\n\n"
      "[md link](javascript:window.__ran='md-link') <a id=\"js\" "
      "href=\"JaVa&#x09;script:window.__ran='link'\">a</a>\n"
      "<a id=\"data\" href=\"data:text/html,<script>alert(1)</script>\">d</a>\n"
      "<form action=\"javascript:window.__ran='form'\"><button id=\"fbtn\" "
      "formaction=\"javascript:window.__ran='btn'\">b</button></form>\n\n"
      "<a id=\"irc\" href=\"irc://irc.example.org/room\">irc</a> <a id=\"web\" "
      "href=\"https://example.org/\" target=\"_blank\">web</a>\n\n"
      "<!-- a comment -->\n\n"
      "<custom-card data-x=\"1\">card</custom-card> <foo class=\"bar\">unknown</foo>\n\n"
      "<div id=\"toolbar\">fake toolbar</div> <div id=\"mermaid\">x</div> <img "
      "name=\"getElementById\" src=\"y.png\">\n\n"
      "Konec Hyacint8.\n";
  fs::path p = doc("evil.md", md);
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Hyacint8"));
  h.pump(0.5);
  // Clicking the stripped link runs nothing either.
  h.eval("document.querySelector('#content #js').click(); return null;");
  h.pump(0.5);
  Json state = h.eval(R"JS(
    const c = document.getElementById('content');
    return {
      ran: window.__ran || null,
      scripts: c.querySelectorAll('script, iframe, object, embed, meta').length,
      formAction: c.querySelector('form').getAttribute('action'),
      buttonAction: c.querySelector('#fbtn').getAttribute('formaction'),
      handlers: Array.from(c.querySelectorAll('*')).filter(e => Array.from(e.attributes).some(a => /^on/i.test(a.name))).length,
      jsHref: c.querySelector('#js') ? c.querySelector('#js').getAttribute('href') : 'gone',
      dataHref: c.querySelector('#data') ? c.querySelector('#data').getAttribute('href') : 'gone',
      style: c.firstElementChild ? c.firstElementChild.tagName : null,
      irc: c.querySelector('#irc').getAttribute('href'),
      target: c.querySelector('#web').getAttribute('target'),
      comment: Array.from(c.childNodes).some(n => n.nodeType === Node.COMMENT_NODE && n.data === ' a comment '),
      custom: c.querySelector('custom-card') ? c.querySelector('custom-card').dataset.x : null,
      foo: c.querySelector('foo.bar') ? c.querySelector('foo.bar').textContent : null,
      heading: c.querySelector('h1').id,
      toolbarIds: document.querySelectorAll('#toolbar').length,
      mermaidIds: document.querySelectorAll('[id=mermaid]').length,
      getById: typeof document.getElementById,
      location: location.href,
    };
  )JS");
  EXPECT_EQ(state["ran"], nullptr);
  EXPECT_EQ(state["scripts"], 0);
  EXPECT_EQ(state["handlers"], 0);
  EXPECT_EQ(state["formAction"], nullptr);
  EXPECT_EQ(state["buttonAction"], nullptr);
  EXPECT_EQ(state["jsHref"], nullptr);
  EXPECT_EQ(state["dataHref"], nullptr);
  EXPECT_EQ(state["style"], "STYLE");
  EXPECT_EQ(state["irc"], "irc://irc.example.org/room");
  EXPECT_EQ(state["target"], "_blank");
  EXPECT_EQ(state["comment"], true);
  EXPECT_EQ(state["custom"], "1");
  EXPECT_EQ(state["foo"], "unknown");
  EXPECT_EQ(state["heading"], "heading-0");
  EXPECT_EQ(state["toolbarIds"], 1);
  EXPECT_EQ(state["mermaidIds"], 0);
  EXPECT_EQ(state["getById"], "function");
  EXPECT_EQ(state["location"], "app://localhost/index.html");
}

// Keys that must not act, and keys that must.
TEST_F(PageE2E, ShortcutRules) {
  fs::path p = doc("k.md", "# Klávesy\n\nText Krokus9.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Krokus9"));
  auto search_open = [&] { return h.eval("return searchOpen;").get<bool>(); };

  h.key(GDK_KEY_F, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  h.key(GDK_KEY_P, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  h.key(GDK_KEY_D, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  h.key(GDK_KEY_f, GDK_MOD1_MASK);
  h.pump(0.2);
  EXPECT_FALSE(search_open());
  EXPECT_EQ(h.eval("return [darkMode, document.body.classList.contains('exporting-pdf')];"),
            Json({false, false}));

  // Caps Lock: the key text is "F".
  h.key(GDK_KEY_F, GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK));
  EXPECT_TRUE(h.wait_until(search_open, 5));
  EXPECT_FALSE(h.eval("return document.getElementById('search-bar').classList.contains('hidden');")
                   .get<bool>());
  // Esc with the bar open closes only the bar.
  h.key(GDK_KEY_Escape);
  EXPECT_TRUE(h.wait_until([&] { return !search_open(); }, 5));
  EXPECT_FALSE(h.exited());

  // Ctrl+Shift with the key giving "+" zooms in; Ctrl+0 resets.
  h.key(GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_TRUE(h.wait_js("zoomLevel === 1.1"));
  h.key(GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_TRUE(h.wait_js("zoomLevel === 1"));

  // F5 with modifiers reloads: the changed file shows.
  int n = 0;
  for (GdkModifierType mods : {GdkModifierType(0), GDK_CONTROL_MASK, GDK_SHIFT_MASK}) {
    std::string marker = "Reload" + std::to_string(n++);
    e2e::write_file(p, "# Klávesy\n\nText " + marker + ".\n");
    h.key(GDK_KEY_F5, mods);
    EXPECT_TRUE(wait_rendered(h, marker, 10)) << marker;
  }
}

TEST_F(PageE2E, EscapeClosesTheApplication) {
  fs::path p = doc("e.md", "# Konec\n\nText Lupina10.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Lupina10"));
  h.key(GDK_KEY_Escape, GDK_CONTROL_MASK);
  EXPECT_TRUE(h.wait_until([&] { return h.exited(); }, 10));
}

TEST_F(PageE2E, ReloadReturnsToTheSameScrollOffset) {
  std::string md = "# Dlouhý\n\n";
  for (int i = 0; i < 300; ++i) md += "Odstavec " + std::to_string(i) + " s textem.\n\n";
  fs::path p = doc("long.md", md + "Konec Mák11.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Mák11"));
  h.eval("window.scrollTo(0, 1234); return null;");
  ASSERT_TRUE(h.wait_js("window.scrollY === 1234"));
  e2e::write_file(p, md + "Konec Mák12.\n");
  h.key(GDK_KEY_r, GDK_CONTROL_MASK);
  ASSERT_TRUE(wait_rendered(h, "Mák12"));
  EXPECT_TRUE(h.wait_js("window.scrollY === 1234", 5)) << h.eval("return window.scrollY;");
}

// A render overtaken by a newer one leaves the page alone when it resumes.
TEST_F(PageE2E, NewestRenderWins) {
  fs::path p = doc("n.md", "# Start\n\nText Jiřinka13.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Jiřinka13"));
  Json state = h.eval(R"JS(
    const library = window.mermaid;
    window.mermaid = undefined;
    const first = renderMarkdown('# Old\n\n```mermaid\ngraph TD\nA-->B\n```\n');
    await new Promise(r => setTimeout(r, 200));
    await renderMarkdown('# New\n\nslovo Měsíček\n');
    openSearchBar();
    const input = document.getElementById('search-input');
    input.value = 'měsíček';
    input.dispatchEvent(new Event('input'));
    window.mermaid = library;
    await first;
    return {count: document.getElementById('search-count').textContent,
            marks: document.querySelectorAll('#content mark.search-highlight').length,
            toc: Array.from(document.querySelectorAll('#toc-list li')).map(li => li.textContent),
            diagrams: document.querySelectorAll('#content .mermaid').length};
  )JS",
                      30);
  EXPECT_EQ(state, Json({{"count", "1/1"}, {"marks", 1}, {"toc", {"New"}}, {"diagrams", 0}}));
}

// A long document converts in workers and is cleaned and inserted in slices,
// going back to the event loop between them; overtaken at any of those
// moments (while the workers convert, or at the k-th return to the event
// loop), it leaves the newer document alone.
TEST_F(PageE2E, LongRenderOvertakenAtAnyStepLeavesTheNewerDocument) {
  fs::path p = doc("n.md", "# Start\n\nText Astra15.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Astra15"));
  Json outcomes = h.eval(R"JS(
    const sections = [];
    for (let i = 0; i < 2000; i++) {
      sections.push('## Oddíl ' + i + '\n\nOdstavec *' + i + '* s [odkazem](https://example.org/' + i + '). ' +
                    'Výplň textu, '.repeat(40) + '\n\n```js\nlet x = ' + i + ';\n```\n');
    }
    const long = sections.join('\n');
    const realNextTask = window.nextTask;
    // Short slices, so that the render goes back to the event loop many
    // times however fast the machine cleans, inserts and highlights.
    const realTimeSlices = window.timeSlices;
    window.timeSlices = (ms, current) => realTimeSlices(5, current);
    let calls = 0;
    let trigger = -1;
    let overtaking = null;
    const small = (k) => '# Nový ' + k + '\n\nMalý text.\n';
    window.nextTask = () => {
      calls++;
      if (calls === trigger) overtaking = renderMarkdown(small(trigger));
      return realNextTask();
    };
    await renderMarkdown(long);
    const total = calls;
    const results = [];
    const check = async (k) => {
      await new Promise(r => setTimeout(r, 100));
      results.push({
        k,
        html: document.getElementById('content').innerHTML.slice(0, 300),
        toc: Array.from(document.querySelectorAll('#toc-list li')).slice(0, 3).map(li => li.textContent),
        tocCount: document.querySelectorAll('#toc-list li').length,
      });
    };
    // While the workers convert.
    calls = 0;
    trigger = -1;
    let first = renderMarkdown(long);
    await new Promise(r => setTimeout(r, 0));
    await renderMarkdown(small(0));
    await first;
    await check(0);
    for (let k = 1; k <= total; k += Math.max(1, Math.floor(total / 6))) {
      calls = 0;
      trigger = k;
      overtaking = null;
      first = renderMarkdown(long);
      await first;
      // The slices follow the clock: a run may go back to the loop fewer
      // times than the first one did.
      if (overtaking === null) continue;
      await overtaking;
      await check(k);
    }
    window.nextTask = realNextTask;
    window.timeSlices = realTimeSlices;
    return {size: long.length, total, results};
  )JS",
                         240);
  EXPECT_GT(outcomes["size"].get<int>(), 1024 * 1024);
  EXPECT_GT(outcomes["total"].get<int>(), 5);
  EXPECT_GE(outcomes["results"].size(), 4u);
  for (const Json& r : outcomes["results"]) {
    std::string k = r["k"].dump();
    EXPECT_EQ(r["html"], "<h1 id=\"heading-0\">Nový " + k + "</h1>\n<p>Malý text.</p>\n")
        << "overtaken at " << k;
    EXPECT_EQ(r["toc"], Json::array({"Nový " + k})) << "overtaken at " << k;
    EXPECT_EQ(r["tocCount"], 1) << "overtaken at " << k;
  }
}

// Some texts keep the converter busy for hours (a megabyte of one line full
// of links); such a render, overtaken, does not hold up the next document:
// the busy workers make way, and the overtaken render ends.
TEST_F(PageE2E, EndlessConversionMakesWayForTheNextDocument) {
  fs::path p = doc("n.md", "# Start\n\nText Vřes16.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Vřes16"));
  Json state = h.eval(R"JS(
    const endless = 'slovo [odkaz](http://example.cz/) '.repeat(30000);
    const sections = [];
    for (let i = 0; i < 1500; i++) sections.push('## Oddíl ' + i + '\n\nText ' + 'výplň '.repeat(10) + '\n');
    const first = renderMarkdown(endless);
    await new Promise(r => setTimeout(r, 300));
    await renderMarkdown(sections.join('\n'));
    await first;
    const toc = document.querySelectorAll('#toc-list li');
    return {endless: endless.length, next: sections.join('\n').length, toc: toc.length,
            last: toc[toc.length - 1].textContent,
            links: document.querySelectorAll('#content a').length};
  )JS",
                      120);
  EXPECT_GT(state["endless"].get<int>(), 1000000);
  EXPECT_GT(state["next"].get<int>(), 32 * 1024);
  EXPECT_EQ(state["toc"], 1500);
  EXPECT_EQ(state["last"], "Oddíl 1499");
  EXPECT_EQ(state["links"], 0);
}

// A bare file name is relative to the working folder, and so are its images.
TEST_F(PageE2E, BareFileNameUsesTheWorkingFolder) {
  e2e::write_file(dir_ / "pic.png", kPng);
  doc("bare.md", "![p](./pic.png)\n\nText Zvonek14.\n");
  fs::path before = fs::current_path();
  fs::current_path(dir_);
  Harness h;
  h.eval("window.__hostBridgeInternal.emit('open-file', 'bare.md'); return null;");
  bool shown = wait_rendered(h, "Zvonek14") &&
               h.wait_js("document.images[0] && document.images[0].src.startsWith('data:')");
  fs::current_path(before);
  ASSERT_TRUE(shown);
  EXPECT_EQ(h.eval("return document.images[0].getAttribute('src');"),
            "data:image/png;base64," + base64(kPng));
  EXPECT_EQ(h.eval("return document.title;"), "bare.md — Markdown Viewer");
}

// The body of an async function in the page that can use the identity cases
// (markedIdentityCases) and the text of the CommonMark examples file (spec).
std::string with_identity_cases(const std::string& body) {
  std::string cases = e2e::read_file(fs::path(PAGE_TEST_DIR) / "marked_identity_cases.js");
  std::string spec = e2e::read_file(fs::path(PAGE_NODE_MODULES) / "commonmark-spec" / "spec.txt");
  return cases + "\nconst spec = " + Json(spec).dump() + ";\n" + body;
}

// The converter in blocks gives exactly one marked.parse of the whole text
// in this engine too: every CommonMark example alone, neighbours, fragments,
// shuffles and a generated manual.
TEST_F(PageE2E, BlockConversionIsIdenticalToMarked) {
  Harness h;
  Json result = h.eval(with_identity_cases(R"JS(
    const bad = [];
    let count = 0;
    for (const c of markedIdentityCases.cases(spec, 300)) {
      const want = marked.parse(c.text);
      for (const minChunk of [0, undefined]) {
        count++;
        if (parseMarkdownInBlocks(c.text, {minChunk}) !== want) bad.push(c.name + ' / ' + minChunk);
      }
    }
    return {count, bad: bad.slice(0, 20)};
  )JS"),
                       300);
  EXPECT_GT(result["count"].get<int>(), 2000);
  EXPECT_EQ(result["bad"], Json::array());
}

// The conversion of a long text in workers, one range each, gives the same
// HTML: here forced onto every text, in ranges as short as the cuts allow.
TEST_F(PageE2E, WorkerConversionIsIdenticalToMarked) {
  Harness h;
  Json result = h.eval(with_identity_cases(R"JS(
    const bad = [];
    let count = 0;
    const list = markedIdentityCases.cases(spec, 300).filter(c => c.text.length > 200);
    for (const c of list) {
      count++;
      const got = await convertMarkdown(c.text, () => true, {workerMin: 0, minRange: 0});
      if (got !== marked.parse(c.text)) bad.push(c.name);
    }
    return {count, bad: bad.slice(0, 20), workers: workerPools.converterWorkers.length};
  )JS"),
                       300);
  EXPECT_GT(result["count"].get<int>(), 300);
  EXPECT_GT(result["workers"].get<int>(), 0);
  EXPECT_EQ(result["bad"], Json::array());
}

// Cleaning in slices leaves exactly the nodes one call of the sanitizer
// leaves, whatever falls into which slice and whichever nodes the cleaning
// sets aside as needing no change: script vectors, unknown elements kept in
// one slice and met again (in SVG too) in another, comments, markup that
// looks clean but that the sanitizer changes (blanks around a value, names
// that clobber, addresses that run script, what stands inside SVG or a form),
// the converter's output of the CommonMark examples, a long document mixing
// Markdown and raw HTML, and an empty text.
TEST_F(PageE2E, SlicedCleaningEqualsOneSanitizerCall) {
  Harness h;
  Json result = h.eval(with_identity_cases(R"JS(
    const vectors = [
      '',
      '<style>.a{}</style><p>x</p>',
      '<foo-bar x="1">a</foo-bar><p>b</p><svg><foo-bar>c</foo-bar></svg><unknown>d</unknown>',
      '<img src=x onerror=alert(1)><script>alert(2)</script><p>t</p><iframe src="javascript:1"></iframe>',
      '<math><mtext><table><mglyph><style><img src=x onerror=alert(3)></style></mglyph></table></mtext></math>',
      '<a href="JaVa&#x09;script:alert(4)">j</a><a href="irc://x/y" target="_blank">i</a><!-- c -->',
      '<div id="toolbar">t</div><img name="getElementById"><form><input name="attributes"></form>',
      '<template><script>alert(5)</script><b>k</b></template><noscript><p title="</noscript><img src=x onerror=alert(6)>"></noscript>',
      '<table><tr><td>a</td></tr></table>text<select><option>o</option></select><svg><style>x</style><foreignObject><p>f</p></foreignObject></svg>',
      '<p><a href=" https://example.org/ ">a</a> <img src="x.png" alt=" b "> <span title="t ">c</span> <input value=" v "></p>',
      '<div><span id="toolbar">r</span><p name="hljs">n</p><a id="cookie">c</a><img name="images"></div><h2 id="heading-0">h</h2>',
      '<ul><li><a href="javascript:alert(7)">j</a></li></ul><p><img src="data:image/png;base64,AAAA"><a href="data:text/html,x">d</a></p>',
      '<div><svg><a href="javascript:alert(8)"><text>t</text></a></svg><p>after</p></div><p><math><mi>x</mi></math><mi>y</mi></p>',
      '<table><tr><td><form><input name="x"></form></td></tr></table><div><template><p>t</p></template><noscript><p>n</p></noscript></div>',
      '<details ontoggle="alert(9)"><summary>s</summary></details><details open><summary>o</summary>t</details>',
      '<p is="x-y">i</p><p data-x="1" aria-label="a" class="c">d</p><p style="color:red" onclick="x()">s</p><p><?x y?>q</p>',
    ];
    const examples = markedIdentityCases.specExamples(spec).map(e => marked.parse(e));
    const mixed = marked.parse(markedIdentityCases.generatedDocument(300, 7));
    const texts = vectors.concat(examples, [examples.join('\n'), mixed]);
    const serialise = (nodes) => {
      const box = document.createElement('div');
      for (const n of nodes) box.appendChild(n.cloneNode(true));
      return box.innerHTML;
    };
    const bad = [];
    for (const [i, html] of texts.entries()) {
      const want = serialise(DOMPurify.sanitize(html, PURIFY_CONFIG).childNodes);
      for (const sliceNodes of [1, 3, undefined]) {
        const pieces = await sanitizeHtml(html, () => true, {sliceNodes});
        const got = serialise(pieces.flatMap(p => Array.from(p.childNodes)));
        if (got !== want) bad.push({i, sliceNodes, want: want.slice(0, 200), got: got.slice(0, 200)});
      }
    }
    return {count: texts.length, bad: bad.slice(0, 5)};
  )JS"),
                       300);
  EXPECT_GT(result["count"].get<int>(), 600);
  EXPECT_EQ(result["bad"], Json::array());
}

// The cleaned nodes of a long document go into the page in parts, each laid
// out before the next: whatever the parts, the content ends as one insertion
// of all of them leaves it, the earlier document gone. The converter's output
// of a long document mixing Markdown and raw HTML, of the CommonMark
// examples, and of a text ending in a lone comment.
TEST_F(PageE2E, InsertionInPartsLeavesTheTreeOfOneInsertion) {
  Harness h;
  Json result = h.eval(with_identity_cases(R"JS(
    const texts = [markedIdentityCases.generatedDocument(300, 7),
                   markedIdentityCases.specExamples(spec).join('\n'),
                   '| a | b |\n|---|---|\n| 1 | 2 |\n\ntext\n\n# Nadpis\n\n<!-- konec -->'];
    const ways = [
      {name: 'node by node', options: {onePartWeight: 0, firstPartWeight: 1, partMs: 0}},
      {name: 'growing parts', options: {onePartWeight: 0, firstPartWeight: 2000, partMs: 2}},
    ];
    const content = document.getElementById('content');
    const realNextTask = window.nextTask;
    let returns = 0;
    window.nextTask = () => { returns++; return realNextTask(); };
    const bad = [];
    const back = [];
    for (const [i, text] of texts.entries()) {
      const html = numberHeadings(marked.parse(text));
      await showPieces(await sanitizeHtml(html, () => true), () => true, {onePartWeight: Infinity});
      const want = content.innerHTML;
      for (const way of ways) {
        content.replaceChildren(document.createTextNode('předchozí dokument'));
        const pieces = await sanitizeHtml(html, () => true);
        returns = 0;
        await showPieces(pieces, () => true, way.options);
        back.push({i, way: way.name, returns, nodes: content.childNodes.length});
        if (content.innerHTML !== want) {
          bad.push({i, way: way.name, want: want.slice(0, 200), got: content.innerHTML.slice(0, 200)});
        }
      }
    }
    window.nextTask = realNextTask;
    return {bad: bad.slice(0, 5), back};
  )JS"),
                       300);
  EXPECT_EQ(result["bad"], Json::array());
  // Node by node goes back to the event loop between every two nodes;
  // growing parts, several times on the examples' hundreds of nodes.
  ASSERT_EQ(result["back"].size(), 6u);
  for (const Json& b : result["back"]) {
    if (b["way"] == "node by node") EXPECT_EQ(b["returns"], b["nodes"].get<int>() - 1) << b.dump();
  }
  EXPECT_GT(result["back"][3]["returns"].get<int>(), 2) << result["back"][3].dump();
}

// A document long enough to go into the page in parts renders as it does
// inserted at once: the same content, images embedded and code highlighted
// included, and the same table of contents; a step after the insertion that
// throws still shows the rendering error in its place.
TEST_F(PageE2E, LongDocumentInPartsRendersAsAtOnce) {
  e2e::write_file(dir_ / "pic.png", kPng);
  fs::path p = doc("long.md", "# Start\n\nText Sasanka17.\n");
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Sasanka17"));
  Json result = h.eval(R"JS(
    const sections = [];
    for (let i = 0; i < 2000; i++) {
      sections.push('## Oddíl ' + i + '\n\nOdstavec *' + i + '* s [odkazem](https://example.org/' + i + '). ' +
                    'Výplň textu, '.repeat(40) + '\n\n```js\nlet x = ' + i + ';\n```\n' +
                    (i % 400 === 7 ? '\n![obrázek](pic.png)\n' : '') +
                    (i % 500 === 9 ? '\n<div class="x">surové <b>HTML</b></div>\n' : ''));
    }
    const long = sections.join('\n');
    const realShowPieces = window.showPieces;
    const state = () => ({
      html: document.getElementById('content').innerHTML,
      toc: Array.from(document.querySelectorAll('#toc-list li')).map(li => li.textContent),
    });
    // Returns to the event loop while the nodes go in.
    const realNextTask = window.nextTask;
    let inserting = false;
    let returns = 0;
    window.nextTask = () => { if (inserting) returns++; return realNextTask(); };
    window.showPieces = async (pieces, current) => {
      inserting = true;
      try { await realShowPieces(pieces, current); } finally { inserting = false; }
    };
    await renderMarkdown(long);
    const inParts = state();
    window.nextTask = realNextTask;
    window.showPieces = (pieces, current) => realShowPieces(pieces, current, {onePartWeight: Infinity});
    await renderMarkdown(long);
    const atOnce = state();
    window.showPieces = realShowPieces;
    const realSources = window.showDiagramSources;
    window.showDiagramSources = () => { throw new Error('<b>po</b> vložení'); };
    try { await renderMarkdown(long); } finally { window.showDiagramSources = realSources; }
    return {size: long.length, same: inParts.html === atOnce.html, tocSame: JSON.stringify(inParts.toc) === JSON.stringify(atOnce.toc),
            returns, tocCount: inParts.toc.length,
            images: (atOnce.html.match(/src="data:image\/png;base64,/g) || []).length,
            highlighted: (atOnce.html.match(/data-highlighted="yes"/g) || []).length,
            failed: state()};
  )JS",
                       240);
  EXPECT_GT(result["size"].get<int>(), 1024 * 1024);
  EXPECT_TRUE(result["same"]);
  EXPECT_TRUE(result["tocSame"]);
  EXPECT_EQ(result["tocCount"], 2000);
  EXPECT_EQ(result["images"], 5);
  EXPECT_EQ(result["highlighted"], 2000);
  EXPECT_GT(result["returns"].get<int>(), 2);
  EXPECT_EQ(result["failed"]["html"],
            "<h1>Chyba při zpracování markdownu</h1><p>&lt;b&gt;po&lt;/b&gt; vložení</p>");
  EXPECT_EQ(result["failed"]["toc"], Json({"Chyba při zpracování markdownu"}));
  std::vector<std::string> errors = h.console_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Error rendering markdown: Error: <b>po</b> vložení");
}

}  // namespace
