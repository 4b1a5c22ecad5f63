// Documents with diagrams: the render and the theme switch (which draws the
// diagrams again), how long each takes and the longest time it holds the
// page's thread, beside a bare page of the engine (a GTK window with a
// WebKitGTK view) holding the same diagrams and drawing them with one call of
// the diagram library, then drawing them again in the dark theme.
// Run under xvfb-run:
//
//   bench_diagrams [KEY...]    runs the documents (all, or those named:
//                              flowcharts, many, large) and prints the table
//   bench_diagrams viewer DOC OUT
//                              (child) the real application showing DOC; its
//                              diagrams' sources go to OUT for the bare page
//   bench_diagrams bare HTML   (child) the bare page
//
// Nothing is asserted; the documents are generated into a temporary folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bare_view.h"
#include "child_run.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Json;

// ------------------------------------------------------------ documents

// Small flowcharts as a page teaching the syntax shows them, one feature
// each; "@" stands for the section's number.
const char* kFlowcharts[] = {
    "flowchart LR\n    id@\n",
    "flowchart LR\n    id@[This is the text in the box]\n",
    "flowchart TD\n    Start@ --> Stop@\n",
    "flowchart LR\n    Start@ --> Stop@\n",
    "flowchart LR\n    id@(This is the text in the box)\n",
    "flowchart LR\n    id@([This is the text in the box])\n",
    "flowchart LR\n    id@[[This is the text in the box]]\n",
    "flowchart LR\n    id@[(Database)]\n",
    "flowchart LR\n    id@((This is the text in the circle))\n",
    "flowchart LR\n    id@>This is the text in the box]\n",
    "flowchart LR\n    id@{This is the text in the box}\n",
    "flowchart LR\n    id@{{This is the text in the box}}\n",
    "flowchart TD\n    id@[/This is the text in the box/]\n",
    "flowchart TD\n    id@[/Christmas\\]\n",
    "flowchart TD\n    id@(((This is the text in the circle)))\n",
    "flowchart LR\n    A@-->B@\n",
    "flowchart LR\n    A@ --- B@\n",
    "flowchart LR\n    A@-- This is the text! ---B@\n",
    "flowchart LR\n    A@-->|text|B@\n",
    "flowchart LR\n    A@-.->B@;\n",
    "flowchart LR\n    A@ == text ==> B@\n",
    "flowchart LR\n    A@ -- text --> B@ -- text2 --> C@\n",
    "flowchart LR\n   a@ --> b@ & c@--> d@\n",
    "flowchart TB\n    A@ & B@--> C@ & D@\n",
    "flowchart LR\n    A@ --o B@\n    B@ --x C@\n",
    "flowchart LR\n    A@ o--o B@\n    B@ <--> C@\n    C@ x--x D@\n",
    "flowchart TD\n    A@[Start] --> B@{Is it?}\n    B@ -->|Yes| C@[OK]\n    C@ --> D@[Rethink]\n"
    "    D@ --> B@\n    B@ ---->|No| E@[End]\n",
    "flowchart LR\n    A@[\"A double quote:#quot;\"] --> B@[\"A dec char:#9829;\"]\n",
    "flowchart TB\n    c@1-->a@2\n    subgraph one\n    a@1-->a@2\n    end\n    subgraph two\n"
    "    b@1-->b@2\n    end\n    subgraph three\n    c@1-->c@2\n    end\n",
    "flowchart LR\n  subgraph TOP\n    direction TB\n    subgraph B@1\n        direction RL\n"
    "        i@1 -->f@1\n    end\n    subgraph B@2\n        direction BT\n        i@2 -->f@2\n"
    "    end\n  end\n  A@ --> TOP --> B@\n  B@1 --> B@2\n",
    "flowchart LR\n    id@(Start)-->id@b(Stop)\n    style id@ "
    "fill:#f9f,stroke:#333,stroke-width:4px\n"
    "    style id@b fill:#bbf,stroke:#f66,stroke-width:2px,color:#fff,stroke-dasharray: 5 5\n",
    "flowchart LR\n    A@:::someclass --> B@\n    classDef someclass fill:#f96\n",
    "flowchart LR\n%% this is a comment A -- text --> B{node}\n   A@ -- text --> B@ -- text2 --> "
    "C@\n",
    "flowchart LR\n    A@ --> B@\n    B@ --> C@\n    linkStyle 0 "
    "stroke:#ff3,stroke-width:4px,color:red;\n",
    "flowchart TD\n    A@ --> B@\n    A@ --> C@\n    B@ --> D@\n    C@ --> D@\n",
    "flowchart LR\n    id@[\"This ❤ Unicode\"]\n",
};

// A page teaching the flowchart syntax: 111 sections, each a short
// explanation and its example.
std::string flowcharts_page() {
  std::string md =
      "# Flowcharts - Basic Syntax\n\nFlowcharts are composed of **nodes** (geometric "
      "shapes) and **edges** (arrows or lines).\n\n";
  const std::size_t count = sizeof kFlowcharts / sizeof *kFlowcharts;
  for (int i = 0; i < 111; ++i) {
    const std::string n = std::to_string(i);
    std::string diagram = kFlowcharts[i % count];
    for (std::size_t at; (at = diagram.find('@')) != std::string::npos;) diagram.replace(at, 1, n);
    md += (i % 6 == 0 ? "## " : "### ") + std::string("Example ") + n + "\n\n";
    md +=
        "This example shows one part of the syntax. Write the diagram in a fenced block, and the "
        "viewer draws it where the block stands; the `id` is what is shown in the box unless a "
        "text is given. Possible directions are `TB`, `TD`, `BT`, `RL` and `LR`.\n\n";
    if (i % 3 == 0)
      md +=
          "> **Note:** a word like \"end\" in a node's text can break the diagram; capitalise "
          "it, or write it in quotes, so that the parser reads it as text.\n\n";
    md += "```mermaid\n" + diagram + "```\n\n";
  }
  return md;
}

// Many small diagrams, a heading each.
std::string many_diagrams(int count) {
  std::string md = "# Mnoho diagramů\n\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    md += "## Diagram " + n + "\n\nKrátký popis diagramu číslo " + n + ".\n\n";
    md += "```mermaid\ngraph LR\n  A" + n + " --> B" + n + " & C" + n + "\n  B" + n + " --> D" + n +
          "\n```\n\n";
  }
  return md;
}

struct Doc {
  std::string key;
  std::string name;
  fs::path path;
};

std::vector<Doc> write_documents(const fs::path& dir, const std::vector<std::string>& keys) {
  auto wanted = [&](const std::string& key) {
    return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  std::vector<Doc> docs;
  if (wanted("flowcharts")) {
    e2e::write_file(dir / "flowcharts.md", flowcharts_page());
    docs.push_back({"flowcharts", "111 vývojových", dir / "flowcharts.md"});
  }
  if (wanted("many")) {
    e2e::write_file(dir / "many.md", many_diagrams(500));
    docs.push_back({"many", "500 diagramů", dir / "many.md"});
  }
  if (wanted("large")) {
    // The render bench's 5 MB document with two diagrams, as it measures it.
    const fs::path large = dir / "large";
    e2e::run_tool(std::string(BENCH_RENDER) + " documents " + e2e::quoted(large));
    docs.push_back({"large", "5 MB + 2 diagramy", large / "Velký + 2 diagramy" / "doc.md"});
  }
  return docs;
}

// ------------------------------------------------------------ measuring in the page

// The longest time the page's thread did not come back to a 10 ms timer,
// since the last reset.
const char* kHoldWatch = R"JS(
  window.__benchHold = { max: 0, long: [] };
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const held = now - last - 10;
    window.__benchHold.max = Math.max(window.__benchHold.max, held);
    if (held > 100) window.__benchHold.long.push({ from: last, ms: held });
    last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
)JS";

// The three longest holds since the last reset, each with the render step
// that had ended last when it began (ms from the render's start).
const char* kLongestHolds = R"JS(
  const longestHolds = () => {
    const marks = performance.getEntriesByType('mark').filter(m => m.name.startsWith('render:'));
    const start = marks.length ? marks[0].startTime : 0;
    return window.__benchHold.long.sort((a, b) => b.ms - a.ms).slice(0, 3).map(({ from, ms }) => {
      const before = marks.filter(m => m.startTime <= from);
      const step = before.length ? before[before.length - 1].name.slice(7) : 'before the render';
      return Math.round(ms) + ' ms at ' + Math.round(from - start) + ' (after ' + step + ')';
    });
  };
)JS";

// Reads the longest hold once the timer has had a turn after the last one.
const char* kReadHold = R"JS(
  const readHold = async () => {
    await new Promise(r => setTimeout(r, 50));
    return Math.round(window.__benchHold.max);
  };
)JS";

// The render has ended (its last mark is set) and every diagram is drawn.
const char* kRendered = R"JS(
  performance.getEntriesByName('render:table of contents', 'mark').length > 0 &&
  Array.from(document.querySelectorAll('#content .mermaid')).every(e => e.querySelector('svg'))
)JS";

// The document's diagrams as containers holding their sources, for the bare
// page.
const char* kDiagramSources = R"JS(
  const fresh = document.createElement('template');
  fresh.innerHTML = marked.parse(currentMarkdown);
  const box = document.createElement('div');
  for (const code of fresh.content.querySelectorAll('pre > code.language-mermaid')) {
    const d = document.createElement('div');
    d.className = 'mermaid';
    d.textContent = code.textContent;
    box.append(d);
  }
  return {html: box.innerHTML, diagrams: box.childElementCount};
)JS";

int run_viewer(const std::string& doc, const std::string& out_html) {
  e2e::Options options;
  options.wait_for_content = false;
  e2e::Harness h({doc}, options);
  h.eval(std::string(kHoldWatch) + "return null;");
  if (!h.wait_js(kRendered, 3600)) {
    std::cerr << "not rendered\n";
    return 1;
  }
  std::cout << "READY" << std::endl;
  Json out = h.eval(std::string(kReadHold) + kLongestHolds + R"JS(
    const at = (name) => performance.getEntriesByName('render:' + name, 'mark')[0].startTime;
    return {render: Math.round(at('table of contents') - at('start')), renderHold: await readHold(),
            renderHolds: longestHolds()};
  )JS");
  Json shown = h.eval(kDiagramSources, 900);
  e2e::write_file(out_html, shown["html"].get<std::string>());
  out["diagrams"] = shown["diagrams"];
  Json theme = h.eval(std::string(kReadHold) + kLongestHolds + R"JS(
    window.__benchHold.max = 0;
    window.__benchHold.long = [];
    const start = performance.now();
    await actions.toggleDarkMode();
    const ms = performance.now() - start;
    return {switch: Math.round(ms), switchHold: await readHold(), switchHolds: longestHolds()};
  )JS",
                      3600);
  out.update(theme);
  std::cout << "RESULT " << out.dump() << std::endl;
  return 0;
}

// The bare page draws its diagrams as the viewer did before it drew them
// itself: one call of the library over the whole page; then, as a theme
// switch, the page in the dark theme with every diagram drawn again.
const char* kBareRun = R"JS(
  const config = (theme) => ({startOnLoad: false, theme, securityLevel: 'strict',
                              htmlLabels: false, flowchart: {htmlLabels: false}});
  const draw = async (theme) => {
    mermaid.initialize(config(theme));
    try { await mermaid.run({querySelector: '.mermaid'}); } catch (e) { }
  };
  const diagrams = Array.from(document.querySelectorAll('.mermaid'));
  const sources = diagrams.map(e => e.textContent);
  window.__benchHold.max = 0;
  let start = performance.now();
  await draw('default');
  const drawn = performance.now();
  const out = {render: Math.round(drawn - start), renderHold: await readHold(),
               drawnAt: performance.timeOrigin + drawn};
  window.__benchHold.max = 0;
  start = performance.now();
  document.documentElement.classList.add('dark');
  diagrams.forEach((e, i) => { e.removeAttribute('data-processed'); e.textContent = sources[i]; });
  await draw('dark');
  out.switch = Math.round(performance.now() - start);
  out.switchHold = await readHold();
  out.drawn = diagrams.filter(e => e.querySelector('svg')).length;
  return out;
)JS";

int run_bare(const std::string& html) {
  std::optional<Json> out = bench::run_in_bare_view(html, std::string(kReadHold) + kBareRun);
  if (!out) return 0;
  (*out)["launchToDrawn"] =
      std::lround((*out)["drawnAt"].get<double>() - bench::process_start_ms());
  std::cout << "RESULT " << out->dump() << std::endl;
  return 0;
}

// ------------------------------------------------------------ driver

std::string bare_page(const std::string& content) {
  const fs::path source_dir = BENCH_SOURCE_DIR;
  const fs::path nm = BENCH_NODE_MODULES;
  return "<!DOCTYPE html><html lang=\"cs\"><head><meta charset=\"UTF-8\">"
         "<link rel=\"stylesheet\" href=\"file://" +
         (source_dir / "src" / "styles.css").string() +
         "\"><link rel=\"stylesheet\" href=\"file://" +
         (nm / "@highlightjs/cdn-assets/styles/github.min.css").string() +
         "\"><script src=\"file://" + (nm / "mermaid/dist/mermaid.min.js").string() +
         "\"></script><script>mermaid.initialize({startOnLoad: false});" + kHoldWatch +
         "</script></head><body><div id=\"content\">" + content + "</div></body></html>";
}

int run_driver(const std::string& self, const std::vector<std::string>& keys) {
  const fs::path dir = e2e::make_temp_dir("bench-diagrams");
  std::printf("%-18s %8s %-11s %14s %10s %12s %10s %12s\n", "document", "diagrams", "subject",
              "launch→drawn", "render", "render hold", "switch", "switch hold");
  for (const Doc& doc : write_documents(dir, keys)) {
    const fs::path shown = dir / (doc.key + ".shown.html");
    bench::ChildRun viewer =
        bench::spawn_child(self, {"viewer", doc.path.string(), shown.string()});
    if (viewer.ready_ms < 0 || viewer.result.is_null()) {
      std::printf("%-18s viewer failed\n", doc.name.c_str());
      continue;
    }
    const fs::path bare_html = dir / (doc.key + ".bare.html");
    e2e::write_file(bare_html, bare_page(e2e::read_file(shown)));
    bench::ChildRun bare = bench::spawn_child(self, {"bare", bare_html.string()});
    const Json& v = viewer.result;
    const Json& b = bare.result;
    auto row = [&](const char* subject, double launch, const Json& r) {
      std::printf("%-18s %8d %-11s %14.0f %10d %12d %10d %12d\n", doc.name.c_str(),
                  v["diagrams"].get<int>(), subject, launch, r.value("render", -1),
                  r.value("renderHold", -1), r.value("switch", -1), r.value("switchHold", -1));
    };
    row("viewer", viewer.ready_ms, v);
    for (const char* key : {"renderHolds", "switchHolds"})
      if (v.contains(key)) std::printf("%-18s   longest %s: %s\n", "", key, v[key].dump().c_str());
    if (b.is_null()) {
      std::printf("%-18s bare page failed\n", doc.name.c_str());
    } else {
      row("bare page", b.value("launchToDrawn", -1.0), b);
      auto ratio = [](const Json& x, const Json& y, const char* key) {
        return y.value(key, 0) > 0 ? x.value(key, 0) / static_cast<double>(y.value(key, 0)) : 0;
      };
      std::printf("%-18s %8s %-11s %14.2f %10.2f %12s %10.2f %12s\n", "", "", "ratio",
                  viewer.ready_ms / b.value("launchToDrawn", 1.0), ratio(v, b, "render"), "",
                  ratio(v, b, "switch"), "");
    }
    std::fflush(stdout);
  }
  std::printf(
      "(ms; launch→drawn: from the process's start until every diagram is drawn; render: the "
      "viewer's render, the bare page's one call of the library; switch: the theme switch with "
      "every diagram drawn again; hold: the longest time the page's thread did not come back to "
      "its event loop)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::start_process(&argc, &argv)) return 1;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "viewer" && argc >= 4) return run_viewer(argv[2], argv[3]);
  if (mode == "bare" && argc >= 3) return run_bare(argv[2]);
  return run_driver(fs::read_symlink("/proc/self/exe").string(),
                    std::vector<std::string>(argv + 1, argv + argc));
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
