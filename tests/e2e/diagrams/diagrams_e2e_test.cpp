// Diagrams in the real engine: drawn exactly as the diagram library's own
// call over the page draws them, the library loaded only for a document that
// has diagrams, the page's thread given back between diagrams and after
// them, and a render overtaken while it draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document_folder.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;

// The render has run its last step.
const char* kRendered = "performance.getEntriesByName('render:table of contents').length > 0";

using Diagrams = e2e::DocumentFolderTest;

// A document titled `title` of `count` small flowcharts, each of its own nodes.
std::string flowcharts(const std::string& title, int count) {
  std::string md = "# " + title + "\n\n";
  for (int i = 0; i < count; ++i)
    md += "```mermaid\ngraph LR\n  A" + std::to_string(i) + " --> B" + std::to_string(i) +
          "\n```\n\n";
  return md;
}

// Waits until the page shows `count` drawn diagrams.
bool wait_drawn(Harness& h, int count) {
  return h.wait_js(
      "document.querySelectorAll('#content .mermaid svg').length === " + std::to_string(count), 60);
}

// Each diagram, drawn in the page, ends exactly as the library's run over
// the whole page leaves it (drawing, container attributes, the failure it
// reports), in both themes and at another zoom: every kind the table names,
// failing ones among them, and sources with "&", "<" and arrows. The
// library's ids come from the clock and some drawings from its random
// numbers, so ids are compared as one and both draw from the same seeded
// numbers.
TEST_F(Diagrams, DrawnExactlyAsTheLibraryDrawsThePage) {
  fs::path p =
      doc("d.md", "# Diagramy\n\n```mermaid\ngraph TD\n  A --> B\n```\n\nText Kapradí1.\n");
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .mermaid svg')", 60));
  Json result = h.eval(R"JS(
    const cases = [
      ['flowchart', 'flowchart TD\n  A[Start] --> B{"R & D"}\n  B -->|"a < b"| C[End]\n  B -.-> D((Kruh))'],
      ['sequence', 'sequenceDiagram\n  Alice->>Bob: Ahoj <Bob> & spol.\n  Bob-->>Alice: Dobře\n  Note right of Bob: Přemýšlí'],
      ['class', 'classDiagram\n  Animal <|-- Duck\n  Animal : +int age\n  class Duck{\n    +String beakColor\n    +swim()\n  }'],
      ['state', 'stateDiagram-v2\n  [*] --> Still\n  Still --> Moving\n  Moving --> Crash\n  Crash --> [*]'],
      ['gantt', 'gantt\n  title Plán\n  dateFormat YYYY-MM-DD\n  section A\n  Úkol 1 :a1, 2024-01-01, 30d\n  Úkol 2 :after a1, 20d'],
      ['pie', 'pie title Mazlíčci\n  "Psi" : 386\n  "Kočky" : 85'],
      ['syntax error', 'flowchart TD\n  A --> --> B'],
      ['after a failure', 'graph LR\n  X --> Y'],
      ['unknown kind', 'tohle není diagram'],
      ['characters', 'graph LR\n  A["x < y & z"] --> B\n  B -- "a -> b" --> C\n  C --> D["&lt;b&gt; &amp;"]'],
    ];
    const md = '# Diagramy\n\n' + cases.map(([, s]) => '```mermaid\n' + s + '\n```\n').join('\n') +
               '\n- v seznamu\n\n  ```mermaid\n  pie\n    "a" : 1\n  ```\n\n> ```mermaid\n> graph TD\n>   Q --> R\n> ```\n';
    const names = cases.map(([name]) => name).concat(['in a list', 'in a quote']);
    const seeded = () => { let s = 7; return () => (s = (s * 16807) % 2147483647) / 2147483647; };
    const describe = (e) => ({attributes: Array.from(e.attributes, a => a.name + '=' + a.value),
                              html: e.innerHTML.replace(/mermaid-\d+/g, 'mermaid-N')});
    const diagrams = () => Array.from(document.querySelectorAll('#content .mermaid'));
    const framed = window.mermaid;
    const frameWindow = document.querySelector('body > iframe').contentWindow;
    // The library once more, in the page itself, as the reference.
    await new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = 'lib/mermaid.min.js';
      s.onload = resolve;
      s.onerror = reject;
      document.head.append(s);
    });
    const reference = window.mermaid;
    window.mermaid = framed;
    const realRandom = Math.random;
    const config = (dark) => ({startOnLoad: false, theme: dark ? 'dark' : 'default', securityLevel: 'strict',
                               htmlLabels: false, flowchart: {htmlLabels: false}});
    // Both libraries have drawn the first document's diagram once.
    reference.initialize(config(false));
    const warmUp = document.createElement('div');
    warmUp.className = 'mermaid';
    warmUp.textContent = 'graph TD\n  A --> B\n';
    document.getElementById('content').append(warmUp);
    await reference.run({nodes: [warmUp]});
    warmUp.remove();

    const runs = [];
    for (const [dark, zoom] of [[false, 1], [true, 1.5]]) {
      darkMode = dark;
      applyTheme();
      document.getElementById('content').style.zoom = zoom;
      const logged = window.__e2eConsoleErrors.length;
      frameWindow.Math.random = seeded();
      await renderMarkdown(md);
      const drawn = diagrams().map(describe);
      const errors = window.__e2eConsoleErrors.slice(logged);
      // The same page with its containers back to their sources, drawn by
      // one run of the library over the page, as the viewer used to.
      const fresh = document.createElement('template');
      fresh.innerHTML = marked.parse(md);
      const sources = Array.from(fresh.content.querySelectorAll('pre > code.language-mermaid'), c => c.textContent);
      diagrams().forEach((e, i) => {
        const d = document.createElement('div');
        d.className = 'mermaid';
        d.textContent = sources[i];
        e.replaceWith(d);
      });
      reference.initialize(config(dark));
      Math.random = seeded();
      let failure = null;
      try {
        await reference.run({querySelector: '.mermaid'});
      } catch (error) {
        failure = error;
      } finally {
        Math.random = realRandom;
      }
      const want = diagrams().map(describe);
      const differ = [];
      want.forEach((w, i) => {
        if (JSON.stringify(w) !== JSON.stringify(drawn[i])) differ.push(names[i]);
      });
      runs.push({dark, zoom, count: [drawn.length, want.length], differ, errors,
                 wantErrors: ['Mermaid render error: ' + JSON.stringify(failure)],
                 svgs: want.filter(w => w.html.includes('<svg')).length,
                 processed: drawn.filter(d => d.attributes.includes('data-processed=true')).length});
    }
    return runs;
  )JS",
                       240);
  ASSERT_EQ(result.size(), 2u);
  for (const Json& run : result) {
    SCOPED_TRACE(run["dark"].dump() + " " + run["zoom"].dump());
    EXPECT_EQ(run["count"], Json({12, 12}));
    EXPECT_EQ(run["differ"], Json::array());
    EXPECT_EQ(run["svgs"], 12);
    EXPECT_EQ(run["processed"], 12);
    // One failure reported, the first; the reference names it too.
    EXPECT_EQ(run["errors"], run["wantErrors"]);
    EXPECT_NE(run["errors"][0].get<std::string>().find("Parse error on line 2"), std::string::npos);
  }
}

// A document without diagrams starts without the library; the first one with
// diagrams loads it, once, and draws them.
TEST_F(Diagrams, LibraryIsLoadedOnlyForADocumentWithDiagrams) {
  fs::path plain = doc("plain.md", "# Bez diagramu\n\n```js\nlet a = 1;\n```\n\nText Rozrazil2.\n");
  Harness h({plain.string()});
  ASSERT_TRUE(h.wait_js(kRendered, 30));
  const char* state = R"JS(
    return {library: typeof window.mermaid, frames: document.querySelectorAll('iframe').length,
            scripts: Array.from(document.scripts).filter(s => s.src.includes('mermaid')).length,
            fetched: performance.getEntriesByType('resource').filter(r => r.name.includes('mermaid')).length,
            svgs: document.querySelectorAll('#content .mermaid svg').length};
  )JS";
  EXPECT_EQ(
      h.eval(state),
      Json({{"library", "undefined"}, {"frames", 0}, {"scripts", 0}, {"fetched", 0}, {"svgs", 0}}));
  for (int i = 0; i < 2; ++i) {
    const std::string title = "S diagramem " + std::to_string(i);
    fs::path drawn = doc("drawn" + std::to_string(i) + ".md",
                         "# " + title + "\n\n```mermaid\ngraph TD\n  Ano --> Ne\n```\n");
    h.eval("window.__hostBridgeInternal.emit('open-file', " + Json(drawn.string()).dump() +
           "); return null;");
    ASSERT_TRUE(
        h.wait_js("document.getElementById('toc-list').textContent === " + Json(title).dump() +
                      " && document.querySelector('#content .mermaid svg')",
                  60))
        << i;
    EXPECT_EQ(
        h.eval(state),
        Json({{"library", "object"}, {"frames", 1}, {"scripts", 0}, {"fetched", 0}, {"svgs", 1}}))
        << i;
  }
  EXPECT_EQ(h.console_errors(), std::vector<std::string>());
}

// Drawing goes back to the page's event loop between diagrams: a timer runs
// while they are drawn, once per diagram at least. Drawings coming into the
// page hold it for the engine's restyle of the whole document, so the render
// goes on only after the page has had its turn: its next step does not run
// in the same task, among the promise turns that follow the move.
TEST_F(Diagrams, PageTurnsBetweenDiagrams) {
  Harness h({doc("many.md", flowcharts("Mnoho", 12)).string()});
  ASSERT_TRUE(wait_drawn(h, 12));
  Json turns = h.eval(R"JS(
    const ticks = [];
    let on = true;
    const tick = () => { ticks.push(performance.now()); if (on) setTimeout(tick, 0); };
    const wentOnAtOnce = [];
    const observer = new MutationObserver(async (records) => {
      if (!records.some(r => Array.from(r.addedNodes).some(n => n.nodeName === 'svg'))) return;
      for (let i = 0; i < 100; i++) await null;
      wentOnAtOnce.push(performance.getEntriesByName('render:diagrams', 'mark').length > 0);
    });
    observer.observe(document.getElementById('content'), {childList: true, subtree: true});
    tick();
    await renderMarkdown(currentMarkdown);
    // The observer's promise turns have all run by the next task.
    await new Promise(resolve => setTimeout(resolve, 0));
    on = false;
    observer.disconnect();
    const at = (step) => performance.getEntriesByName('render:' + step, 'mark')[0].startTime;
    const from = at('highlighting'), to = at('diagrams');
    return {turns: ticks.filter(t => t > from && t < to).length, wentOnAtOnce,
            drawn: document.querySelectorAll('#content .mermaid svg').length};
  )JS",
                      120);
  EXPECT_EQ(turns["drawn"], 12);
  EXPECT_GE(turns["turns"].get<int>(), 11) << turns.dump();
  ASSERT_FALSE(turns["wentOnAtOnce"].empty()) << turns.dump();
  for (const Json& went : turns["wentOnAtOnce"]) EXPECT_FALSE(went.get<bool>()) << turns.dump();
}

// Without the library the sources stay as text; the render ends once the
// five seconds of waiting for it have run out.
TEST_F(Diagrams, MissingLibraryLeavesTheSources) {
  fs::path p = doc("m.md", "# Start\n\n```mermaid\ngraph TD\n  A --> B\n```\n");
  Harness h({p.string()});
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .mermaid svg')", 60));
  Json state = h.eval(R"JS(
    window.mermaid = undefined;
    const start = performance.now();
    let tocDuringWait = null;
    setTimeout(() => { tocDuringWait = document.getElementById('toc-list').textContent; }, 3000);
    await renderMarkdown('# Bez knihovny\n\n```js\nlet b = 2;\n```\n\n```mermaid\ngraph TD\n  C --> D\n```\n');
    const d = document.querySelector('#content .mermaid');
    return {waited: performance.now() - start >= 5000, text: d.textContent, svgs: d.querySelectorAll('svg').length,
            processed: d.hasAttribute('data-processed'), tocDuringWait,
            toc: document.getElementById('toc-list').textContent,
            highlighted: document.querySelector('#content pre code').dataset.highlighted};
  )JS",
                      60);
  EXPECT_EQ(state, Json({{"waited", true},
                         {"text", "graph TD\n  C --> D\n"},
                         {"svgs", 0},
                         {"processed", false},
                         {"tocDuringWait", "Start"},
                         {"toc", "Bez knihovny"},
                         {"highlighted", "yes"}}));
}

// A render overtaken between two diagrams leaves the newer document alone,
// also when the newer one draws the same diagrams (a theme switch): each is
// drawn once, in the newer theme.
TEST_F(Diagrams, RenderOvertakenWhileDrawingLeavesTheNewerDocument) {
  Harness h({doc("o.md", flowcharts("Diagramy", 6)).string()});
  ASSERT_TRUE(wait_drawn(h, 6));
  Json outcomes = h.eval(R"JS(
    const realNextTask = window.nextTask;
    const results = [];
    for (const newer of ['plain', 'same']) {
      for (const k of [1, 3, 5]) {
        let calls = 0, overtaking = null;
        window.nextTask = () => {
          const drawing = performance.getEntriesByName('render:highlighting').length > 0;
          if (drawing && ++calls === k) {
            if (newer === 'plain') {
              overtaking = renderMarkdown('# Novější\n\nBez diagramů.\n');
            } else {
              darkMode = !darkMode;
              overtaking = renderMarkdown(currentMarkdown);
            }
          }
          return realNextTask();
        };
        const first = renderMarkdown(currentMarkdown);
        await first;
        window.nextTask = realNextTask;
        await overtaking;
        await new Promise(r => setTimeout(r, 100));
        const diagrams = Array.from(document.querySelectorAll('#content .mermaid'));
        results.push({newer, k, overtaken: overtaking !== null,
                      toc: document.getElementById('toc-list').textContent,
                      diagrams: diagrams.length,
                      drawnOnce: diagrams.filter(d => d.querySelectorAll('svg').length === 1 &&
                                                      d.children.length === 1).length,
                      dark: diagrams.filter(d => d.querySelector('style').textContent.includes('#1f2020')).length,
                      darkMode});
      }
    }
    return results;
  )JS",
                         180);
  ASSERT_EQ(outcomes.size(), 6u);
  for (const Json& r : outcomes) {
    SCOPED_TRACE(r.dump());
    EXPECT_TRUE(r["overtaken"].get<bool>());
    if (r["newer"] == "plain") {
      EXPECT_EQ(r["toc"], "Novější");
      EXPECT_EQ(r["diagrams"], 0);
    } else {
      EXPECT_EQ(r["toc"], "Diagramy");
      EXPECT_EQ(r["diagrams"], 6);
      EXPECT_EQ(r["drawnOnce"], 6);
      EXPECT_EQ(r["dark"], r["darkMode"].get<bool>() ? 6 : 0);
    }
  }
}

}  // namespace
