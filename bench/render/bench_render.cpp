// Start to rendered document: the viewer beside a floor (a bare GTK window
// with a WebKitGTK view showing the same document already converted), for a
// small, a medium and a large document; the render's phases in the page; the
// resident memory of the process tree. Run under xvfb-run:
//
//   bench_render              runs everything and prints the tables
//   bench_render viewer DOC   (child) the real application showing DOC
//   bench_render floor HTML   (child) the bare view showing HTML
//   bench_render documents DIR
//                             writes the documents into DIR
//   bench_render viewer DOC --script JS
//                             the viewer showing DOC; once rendered, runs the
//                             file JS as an async function body in the page
//                             and prints its JSON answer
//
// Nothing is asserted; the documents are generated into a temporary folder.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bare_view.h"
#include "child_run.h"
#include "harness.h"
#include "process_tree.h"

namespace {

namespace fs = std::filesystem;
using e2e::Json;

// ------------------------------------------------------------ documents

const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
    "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42`\x82",
    70);

struct DocSpec {
  std::string name;
  int headings;
  int code_blocks;
  int images;
  int diagrams;
  std::size_t target_bytes;
};

const char* kCode[] = {
    "```js\nfunction add(a, b) {\n  // sums two numbers\n  return a + b;\n}\nconsole.log(add(1, "
    "2));\n```\n",
    "```python\ndef fib(n):\n    \"\"\"Fibonacci.\"\"\"\n    return n if n < 2 else fib(n - 1) + "
    "fib(n - 2)\n```\n",
    "```cpp\n#include <vector>\nint main() {\n  std::vector<int> v{1, 2, 3};\n  return "
    "static_cast<int>(v.size());\n}\n```\n",
    "```rust\nfn main() {\n    let v: Vec<i32> = (1..10).collect();\n    println!(\"{:?}\", "
    "v);\n}\n```\n",
    "```\nSELECT id, name FROM users WHERE active = 1 ORDER BY name;\n```\n",
    "```delphi\nprocedure Hello;\nbegin\n  WriteLn('Hello');\nend;\n```\n",
    "```bash\nfor f in *.md; do\n  echo \"$f\"\ndone\n```\n",
    "```\n{\"name\": \"x\", \"items\": [1, 2, 3], \"nested\": {\"ok\": true}}\n```\n",
};

std::string make_document(const DocSpec& spec, const fs::path& dir) {
  std::string md = "# " + spec.name + "\n\n";
  const std::string prose =
      "Lorem ipsum dolor sit amet, *consectetur* adipiscing elit, sed do **eiusmod** tempor "
      "incididunt ut labore et dolore magna aliqua. Viz [odkaz](https://example.org/) a `kód`.\n";
  int code = 0, image = 0, diagram = 0;
  for (int h = 0; h < spec.headings; ++h) {
    md += (h % 5 == 0 ? "## " : "### ") + std::string("Oddíl ") + std::to_string(h) + "\n\n";
    md += prose + "Druhý řádek odstavce s číslem " + std::to_string(h) + ".\n\n";
    if (h % 7 == 3) md += "- první položka\n- druhá položka\n  - vnořená\n\n";
    if (h % 11 == 5) md += "> Citace v oddílu " + std::to_string(h) + "\n\n";
    if (h % 13 == 6) md += "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    // Spread the code blocks, images and diagrams evenly over the headings.
    while (code < spec.code_blocks && code * spec.headings <= h * spec.code_blocks) {
      md += std::string(kCode[code % (sizeof kCode / sizeof *kCode)]) + "\n";
      ++code;
    }
    while (image < spec.images && image * spec.headings <= h * spec.images) {
      std::string file = "obr" + std::to_string(image) + ".png";
      e2e::write_file(dir / file, kPng);
      md += "![obrázek " + std::to_string(image) + "](" + file + ")\n\n";
      ++image;
    }
    while (diagram < spec.diagrams && diagram * spec.headings <= h * spec.diagrams) {
      md +=
          "```mermaid\ngraph LR\n  A" + std::to_string(diagram) + " --> B & C\n  B --> D\n```\n\n";
      ++diagram;
    }
  }
  // Pad with prose to the target size, keeping the counts.
  while (md.size() < spec.target_bytes) md += prose + "\n";
  return md;
}

// ------------------------------------------------------------ children

// The page has finished the render: the table of contents (built last) holds
// an entry for every top-level heading, every image is embedded, every code
// block highlighted and every diagram drawn.
const char* kRendered = R"JS(
  (() => {
    const toc = document.getElementById('toc-list');
    if (!toc || toc.childElementCount === 0) return false;
    const c = document.getElementById('content');
    return Array.from(c.querySelectorAll('img')).every(i => i.getAttribute('src').startsWith('data:')) &&
           Array.from(c.querySelectorAll('pre code')).every(e => e.dataset.highlighted === 'yes') &&
           Array.from(c.querySelectorAll('.mermaid')).every(e => e.querySelector('svg'));
  })()
)JS";

// The render's steps, from the marks the page sets as each ends: how long
// each took (wall time, the work of the engine between the page's slices
// included), when the page's DOMContentLoaded and the render began, and the
// longest time the page's thread did not come back to its event loop.
const char* kPhases = R"JS(
  // In the order of the steps: marks set within the same millisecond may
  // come back from the timeline in either order.
  const steps = ['start', 'converter', 'heading ids', 'sanitizer', 'DOM insertion', 'images',
                 'highlighting', 'diagrams', 'table of contents'];
  const at = (step) => {
    const m = performance.getEntriesByName('render:' + step, 'mark');
    return m.length ? m[m.length - 1].startTime : null;
  };
  const t = {};
  let previous = at('start');
  for (const step of steps.slice(1)) {
    const now = at(step);
    if (now === null || previous === null) continue;
    t[step] = Math.round(now - previous);
    previous = now;
  }
  const marks = performance.getEntriesByName('render:start', 'mark');
  const nav = performance.getEntriesByType('navigation')[0];
  t['DOMContentLoaded'] = Math.round(nav ? nav.domContentLoadedEventStart : -1);
  t['render start'] = Math.round(marks.length ? marks[0].startTime : -1);
  t['longest freeze'] = Math.round(window.__benchFreeze ? window.__benchFreeze.max : -1);
  return t;
)JS";

// Measures, from as early as the harness can run script, the longest gap
// between two turns of a timer: how long the page's thread was held.
const char* kFreezeWatch = R"JS(
  window.__benchFreeze = { max: 0 };
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    window.__benchFreeze.max = Math.max(window.__benchFreeze.max, now - last - 10);
    last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  return null;
)JS";

int run_viewer(const std::string& doc, bool phases, const std::string& script) {
  e2e::Options options;
  options.wait_for_content = false;
  e2e::Harness h({doc}, options);
  if (phases) h.eval(kFreezeWatch);
  if (!h.wait_js(kRendered, 600)) {
    std::cerr << "not rendered\n";
    return 1;
  }
  std::cout << "READY" << std::endl;
  Json out;
  out["rss"] = bench::tree_rss_mib(getpid());
  if (phases) {
    Json steps = h.eval(kPhases, 600);
    // When the page's navigation began, counted from the process's start.
    steps["page start"] = std::lround(h.eval("return performance.timeOrigin;").get<double>() -
                                      bench::process_start_ms());
    out["phases"] = steps;
    out["content"] = h.eval("return document.getElementById('content').innerHTML;", 120);
  }
  if (!script.empty()) out["script"] = h.eval(e2e::read_file(script), 600);
  std::cout << "RESULT " << out.dump() << std::endl;
  return 0;
}

int run_floor(const std::string& html) {
  // Images decoded too, as the viewer's condition asks.
  std::optional<Json> origin = bench::run_in_bare_view(
      html,
      "await Promise.all(Array.from(document.images).map(i => i.decode().catch(() => 0)));"
      "return performance.timeOrigin;");
  std::cout << "READY" << std::endl;
  Json out;
  out["rss"] = bench::tree_rss_mib(getpid());
  if (origin) out["page start"] = std::lround(origin->get<double>() - bench::process_start_ms());
  std::cout << "RESULT " << out.dump() << std::endl;
  return 0;
}

// ------------------------------------------------------------ driver

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The three documents of the measurement, and the large one again with two
// diagrams: drawing them restyles the whole document several times (the
// diagram library adds and removes style sheets), which shows on its own row.
const std::vector<DocSpec> kSpecs = {
    {"Malý dokument", 15, 4, 2, 0, 10 * 1024},
    {"Střední dokument", 500, 200, 20, 0, 300 * 1024},
    {"Velký dokument", 10000, 1000, 20, 0, 5 * 1024 * 1024},
    {"Velký + 2 diagramy", 10000, 1000, 20, 2, 5 * 1024 * 1024},
};

// Writes the document (with its images) as doc.md in a folder of its name
// under dir; answers its text.
std::string write_document(const DocSpec& spec, const fs::path& dir) {
  fs::create_directories(dir / spec.name);
  std::string text = make_document(spec, dir / spec.name);
  e2e::write_file(dir / spec.name / "doc.md", text);
  return text;
}

// The documents, for runs by hand.
int write_documents(const fs::path& dir) {
  for (const auto& spec : kSpecs) {
    write_document(spec, dir);
    std::printf("%s\n", (dir / spec.name / "doc.md").c_str());
  }
  return 0;
}

int run_driver(const std::string& self) {
  const fs::path dir = e2e::make_temp_dir("bench-render");
  const fs::path source_dir = BENCH_SOURCE_DIR;
  const auto& specs = kSpecs;
  std::printf("%-18s %10s %12s %12s %8s %12s %12s %14s\n", "document", "size", "viewer ms",
              "floor ms", "ratio", "viewer MiB", "floor MiB", "floor page at");
  std::vector<std::pair<std::string, Json>> phase_tables;
  for (const auto& spec : specs) {
    const fs::path doc_dir = dir / spec.name;
    const fs::path md = doc_dir / "doc.md";
    const std::string text = write_document(spec, dir);

    // One run for the phases and the converted document that the floor shows.
    bench::ChildRun first = bench::spawn_child(self, {"viewer", md.string(), "--phases"});
    if (first.ready_ms < 0) {
      std::printf("%-18s viewer failed\n", spec.name.c_str());
      continue;
    }
    const fs::path html = doc_dir / "floor.html";
    e2e::write_file(
        html,
        "<!DOCTYPE html><html lang=\"cs\"><head><meta charset=\"UTF-8\">"
        "<link rel=\"stylesheet\" href=\"file://" +
            (source_dir / "src" / "styles.css").string() +
            "\"><link rel=\"stylesheet\" href=\"file://" +
            (fs::path(BENCH_NODE_MODULES) / "@highlightjs/cdn-assets/styles/github.min.css")
                .string() +
            "\"></head><body><div id=\"content\">" + first.result["content"].get<std::string>() +
            "</div></body></html>");
    // Viewer and floor take turns, so that a slow moment of the machine
    // falls on both.
    std::vector<double> viewer_ms{first.ready_ms}, floor_ms,
        viewer_rss{first.result["rss"].get<double>()}, floor_rss, floor_start;
    const int runs = text.size() > 1024 * 1024 ? 3 : 5;
    for (int i = 0; i < runs; ++i) {
      bench::ChildRun f = bench::spawn_child(self, {"floor", html.string()});
      floor_ms.push_back(f.ready_ms);
      floor_rss.push_back(f.result.value("rss", 0.0));
      floor_start.push_back(f.result.value("page start", -1.0));
      if (i + 1 == runs) break;
      bench::ChildRun r = bench::spawn_child(self, {"viewer", md.string()});
      viewer_ms.push_back(r.ready_ms);
      viewer_rss.push_back(r.result.value("rss", 0.0));
    }
    double v = median(viewer_ms), f = median(floor_ms);
    char size[32];
    std::snprintf(size, sizeof size, "%.0f KB", text.size() / 1024.0);
    std::printf("%-18s %10s %12.0f %12.0f %8.2f %12.0f %12.0f %14.0f\n", spec.name.c_str(), size, v,
                f, v / f, median(viewer_rss), median(floor_rss), median(floor_start));
    std::fflush(stdout);
    phase_tables.emplace_back(spec.name, first.result["phases"]);
  }
  std::printf(
      "(floor page at: from the process's start to the floor page's navigation, ms)\n"
      "\nsteps of the render (ms, wall time; page start from the process's start, "
      "DOMContentLoaded and render start from the page's start)\n");
  std::vector<std::string> names = {
      "converter",  "heading ids",      "sanitizer",    "DOM insertion",
      "images",     "highlighting",     "diagrams",     "table of contents",
      "page start", "DOMContentLoaded", "render start", "longest freeze"};
  std::printf("%-24s", "phase");
  for (const auto& [name, _] : phase_tables) std::printf(" %18s", name.c_str());
  std::printf("\n");
  for (const auto& phase : names) {
    std::printf("%-24s", phase.c_str());
    for (const auto& [_, t] : phase_tables)
      std::printf(" %18s", t.contains(phase) ? t[phase].dump().c_str() : "-");
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::start_process(&argc, &argv)) return 1;
  if (argc >= 3 && std::string(argv[1]) == "viewer") {
    const bool phases = argc >= 4 && std::string(argv[3]) == "--phases";
    const bool script = argc >= 5 && std::string(argv[3]) == "--script";
    return run_viewer(argv[2], phases, script ? argv[4] : "");
  }
  if (argc >= 3 && std::string(argv[1]) == "floor") return run_floor(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "documents") return write_documents(argv[2]);
  return run_driver(fs::read_symlink("/proc/self/exe").string());
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
