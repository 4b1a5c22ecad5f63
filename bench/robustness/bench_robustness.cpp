// The heaviest documents: peak resident memory of the viewer's process tree,
// the longest hold of the page's thread, and what the window shows in the
// end (the document, or which message), with how long that took. Run under
// xvfb-run:
//
//   bench_robustness [--before OTHER] [--only TEXT] [--limit S] [--max-mib N]
//       runs every document (or those whose name holds TEXT) and prints the
//       table; with --before, each document also runs in OTHER (this
//       benchmark built from an older tree) and the table shows both.
//       A run is stopped after S seconds (default 120) or once the tree
//       holds more than N MiB (default 6144), so that the machine survives.
//   bench_robustness viewer DOC S
//       (child) the real application showing DOC for at most S seconds
//   bench_robustness documents DIR
//       writes the documents into DIR
//
// Nothing is asserted; the documents are generated into a temporary folder.
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "process_tree.h"

namespace e2e {
void init_process_environment();
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::Json;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ------------------------------------------------------------ documents

const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
    "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42`\x82",
    70);

const char* kCode[] = {
    "```js\nfunction add(a, b) {\n  // sums two numbers\n  return a + b;\n}\n```\n",
    "```python\ndef fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\n```\n",
    "```cpp\n#include <vector>\nint main() {\n  std::vector<int> v{1, 2, 3};\n}\n```\n",
    "```\nSELECT id, name FROM users WHERE active = 1 ORDER BY name;\n```\n",
};

// A manual-like document of about `bytes`: headings, prose with links and
// emphasis, lists, quotes, tables, code blocks, a few images (written into
// dir) and `diagrams` diagrams spread evenly.
std::string realistic(std::size_t bytes, int diagrams, const fs::path& dir) {
  const std::string prose =
      "Lorem ipsum dolor sit amet, *consectetur* adipiscing elit, sed do **eiusmod** tempor "
      "incididunt ut labore et dolore magna aliqua. Viz [odkaz](https://example.org/) a `kód`.\n";
  // About 270 bytes a section.
  const long sections = static_cast<long>(bytes / 270) + 1;
  std::string md = "# Dokument\n\n";
  md.reserve(bytes + 4096);
  int diagram = 0;
  auto add_diagram = [&] {
    md += "```mermaid\ngraph LR\n  A" + std::to_string(diagram) + " --> B & C\n  B --> D\n```\n\n";
    ++diagram;
  };
  for (long h = 0; md.size() < bytes; ++h) {
    md += (h % 5 == 0 ? "## " : "### ") + std::string("Oddíl ") + std::to_string(h) + "\n\n";
    md += prose + "Druhý řádek odstavce s číslem " + std::to_string(h) + ".\n\n";
    if (h % 7 == 3) md += "- první položka\n- druhá položka\n  - vnořená\n\n";
    if (h % 11 == 5) md += "> Citace v oddílu " + std::to_string(h) + "\n\n";
    if (h % 4 == 1) md += "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n\n";
    if (h % 10 == 2) md += std::string(kCode[(h / 10) % 4]) + "\n";
    if (h % 500 == 7) {
      const std::string file = "obr" + std::to_string(h) + ".png";
      e2e::write_file(dir / file, kPng);
      md += "![obrázek](" + file + ")\n\n";
    }
    while (diagram < diagrams && diagram * sections <= h * diagrams) add_diagram();
  }
  while (diagram < diagrams) add_diagram();
  return md;
}

std::string repeat(const std::string& piece, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

struct Document {
  std::string name;
  std::function<std::string(const fs::path& dir)> make;
};

// The heavy documents of the reports, and the everyday 5 MB one beside them.
const std::vector<Document> kDocuments = {
    {"citace do hloubky 400",
     [](const fs::path&) {
       std::string md;
       for (int i = 0; i < 10000; ++i)
         md += std::string(i % 400 + 1, '>') + " řádek " + std::to_string(i) + "\n";
       return md;
     }},
    {"seznam 2000 úrovní",
     [](const fs::path&) {
       std::string md;
       for (int k = 0; k < 2000; ++k)
         md += std::string(2 * k, ' ') + "- položka " + std::to_string(k) + "\n";
       return md;
     }},
    {"široká tabulka",
     [](const fs::path&) {
       const int columns = 300, rows = 3000;
       auto row = [&](const std::function<std::string(int)>& cell) {
         std::string line = "|";
         for (int c = 0; c < columns; ++c) line.append(" ").append(cell(c)).append(" |");
         return line + "\n";
       };
       std::string md = row([](int c) { return "s" + std::to_string(c); });
       md += row([](int) { return std::string("---"); });
       for (int r = 0; r < rows; ++r)
         md += row([r](int c) { return std::to_string(r * c % 1000); });
       return md;
     }},
    {"5 MB", [](const fs::path& dir) { return realistic(5 << 20, 0, dir); }},
    {"16 MB", [](const fs::path& dir) { return realistic((16 << 20) - 4096, 0, dir); }},
    {"50 MB", [](const fs::path& dir) { return realistic(50 << 20, 0, dir); }},
    {"500 diagramů", [](const fs::path& dir) { return realistic(300 << 10, 500, dir); }},
    {"2 MB neuzavřeného zdůraznění", [](const fs::path&) { return repeat("_a*", 2 << 20); }},
    {"1 MB řad zpětných apostrofů", [](const fs::path&) { return repeat("` ", 1 << 20); }},
    {"100 000 značek seznamu na řádku",
     [](const fs::path&) { return repeat("- ", 200000) + "x\n"; }},
    {"50 000 vnořených závorek",
     [](const fs::path&) { return std::string(50000, '[') + "x" + std::string(50000, ']'); }},
    {"50 000 <h2 x bez >", [](const fs::path&) { return repeat("<h2 x ", 300000); }},
    {"100 000 definic odkazů",
     [](const fs::path&) {
       std::string md;
       for (int i = 0; i < 100000; ++i)
         md += "[odkaz" + std::to_string(i) + "]: https://example.org/" + std::to_string(i) + "\n";
       return md + "\n[odkaz99999]\n";
     }},
};

// ------------------------------------------------------------ child

// Counts, from as early as the harness can run script, the longest gap
// between two turns of a timer: how long the page's thread was held.
const char* kFreezeWatch = R"JS(
  window.__benchFreeze = { max: 0, last: performance.now() };
  const tick = () => {
    const now = performance.now();
    window.__benchFreeze.max = Math.max(window.__benchFreeze.max, now - window.__benchFreeze.last - 10);
    window.__benchFreeze.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  return null;
)JS";

// The render's steps ended so far (the page marks its timeline as each ends)
// and, once the render has ended or a message took the document's place,
// what the window shows.
const char* kProgress = R"JS(
  const steps = performance.getEntriesByType('mark').map(m => m.name)
    .filter(n => n.startsWith('render:') && n !== 'render:start').map(n => n.slice(7));
  const c = document.getElementById('content');
  const message = c.querySelector('.viewer-message');
  if (!steps.includes('table of contents') && !message) return {steps, shown: null};
  const first = c.firstElementChild;
  const error = first && first.tagName === 'H1' && first.textContent === 'Chyba při zpracování markdownu';
  const shown = message || error ? Array.from((message || c).children).map(e => e.textContent).join(': ')
              : 'dokument (' + c.getElementsByTagName('*').length + ' prvků)';
  return {steps, shown, freeze: window.__benchFreeze ? window.__benchFreeze.max : -1};
)JS";

// Prints "STEP name" as each step of the render ends, then "RESULT" with
// what was shown, the longest hold and the time taken.
int run_viewer(const std::string& doc, double limit_s) {
  const auto start = Clock::now();
  e2e::Options options;
  options.wait_for_content = false;
  e2e::Harness h({doc}, options);
  h.eval(kFreezeWatch);
  Json out;
  std::size_t steps_seen = 0;
  double last_answer = seconds_since(start);
  while (seconds_since(start) < limit_s) {
    try {
      Json progress = h.eval(kProgress, 1);
      last_answer = seconds_since(start);
      const Json& steps = progress["steps"];
      for (; steps_seen < steps.size(); ++steps_seen)
        std::printf("STEP %s\n", steps[steps_seen].get<std::string>().c_str());
      std::fflush(stdout);
      if (!progress["shown"].is_null()) {
        out = progress;
        break;
      }
    } catch (const std::runtime_error&) {
    }
    h.pump(0.1);
  }
  const double seconds = seconds_since(start);
  if (out.is_null()) {
    out["shown"] = nullptr;
    // The page's thread may be held right now: its longest hold is then at
    // least the time since it last answered.
    double freeze = -1;
    try {
      freeze = h.eval("return window.__benchFreeze.max;", 2).get<double>();
    } catch (const std::runtime_error&) {
    }
    out["freeze"] = std::max(freeze, (seconds - last_answer) * 1000);
  }
  out["seconds"] = seconds;
  out.erase("steps");
  std::printf("RESULT %s\n", out.dump().c_str());
  std::fflush(stdout);
  // A page still converting would keep the harness's shutdown waiting; the
  // process ends here, its temporary folders removed.
  std::exit(0);
}

// ------------------------------------------------------------ driver

struct Run {
  double peak_mib = 0;
  double seconds = -1;  // as the child measured it
  double elapsed = 0;   // as the driver did
  double freeze_ms = -1;
  std::string shown;    // "" when nothing was shown
  std::string stopped;  // why the driver ended the run, if it did
  // The peak of each step of the render, in the order they ended.
  std::vector<std::pair<std::string, double>> step_peaks;
};

Run run_child(const std::string& program, const fs::path& doc, double limit_s, double max_mib) {
  std::vector<std::string> args{program, "viewer", doc.string(), std::to_string(limit_s)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid;
  gint out_fd;
  GError* error = nullptr;
  // In a process group of its own, so that the web process goes with it.
  auto own_group = [](gpointer) { setpgid(0, 0); };
  Run run;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, own_group,
                                nullptr, &pid, nullptr, &out_fd, nullptr, &error)) {
    run.stopped = error->message;
    g_error_free(error);
    return run;
  }
  const auto start = Clock::now();
  std::string output, result;
  double step_peak = 0;
  for (;;) {
    pollfd p{out_fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(out_fd, buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, n);
    }
    const double now_mib = bench::tree_rss_mib(pid);
    run.peak_mib = std::max(run.peak_mib, now_mib);
    step_peak = std::max(step_peak, now_mib);
    for (auto nl = output.find('\n'); nl != std::string::npos; nl = output.find('\n')) {
      const std::string line = output.substr(0, nl);
      output.erase(0, nl + 1);
      if (line.rfind("STEP ", 0) == 0) {
        run.step_peaks.emplace_back(line.substr(5), step_peak);
        step_peak = now_mib;
      } else if (line.rfind("RESULT ", 0) == 0) {
        result = line.substr(7);
      }
    }
    const char* why = run.peak_mib > max_mib                ? "paměť"
                      : seconds_since(start) > limit_s + 60 ? "čas"
                                                            : nullptr;
    run.elapsed = seconds_since(start);
    if (why) {
      run.stopped = why;
      kill(-pid, SIGKILL);
      break;
    }
  }
  close(out_fd);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
  // What is left of the group (the web process) goes too.
  kill(-pid, SIGKILL);
  if (!result.empty()) {
    Json r = Json::parse(result);
    run.seconds = r["seconds"].get<double>();
    run.freeze_ms = r["freeze"].get<double>();
    if (r["shown"].is_string()) run.shown = r["shown"].get<std::string>();
  }
  return run;
}

std::string describe(const Run& run, double limit_s) {
  char text[256];
  if (!run.stopped.empty()) {
    const std::string peak = ">" + std::to_string(std::lround(run.peak_mib));
    std::snprintf(text, sizeof text, "%9s %8.1f %9s  zastaveno (%s)",
                  run.stopped == "paměť" ? peak.c_str() : "-", run.elapsed, "-",
                  run.stopped.c_str());
    return text;
  }
  std::string shown =
      run.shown.empty() ? "nic po " + std::to_string(std::lround(limit_s)) + " s" : run.shown;
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  std::snprintf(text, sizeof text, "%9.0f %8.1f %9.0f  ", run.peak_mib, run.seconds, run.freeze_ms);
  return text + shown;
}

// text padded with blanks to `width` characters (not bytes).
std::string pad(const std::string& text, std::size_t width) {
  const auto chars = static_cast<std::size_t>(g_utf8_strlen(text.c_str(), -1));
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

int run_driver(const std::string& self, const std::string& before, const std::string& only,
               double limit_s, double max_mib) {
  const fs::path dir = e2e::make_temp_dir("bench-robustness");
  // The children's temporary folders go with this one, even those of a
  // child that had to be stopped.
  setenv("TMPDIR", dir.c_str(), 1);
  std::printf(
      "peak MiB: resident memory of the process tree; s: until the window showed it; "
      "hold ms: longest hold of the page's thread\n\n");
  std::printf("%s %9s %s %9s %8s %9s  %s\n", pad("document", 32).c_str(), "size",
              pad("build", 5).c_str(), "peak MiB", "s", "hold ms", "shown");
  std::vector<std::string> step_rows;
  for (const auto& document : kDocuments) {
    if (!only.empty() && document.name.find(only) == std::string::npos) continue;
    const fs::path doc_dir = dir / std::to_string(&document - kDocuments.data());
    fs::create_directories(doc_dir);
    const fs::path md = doc_dir / "doc.md";
    const std::size_t size = [&] {
      std::string text = document.make(doc_dir);
      e2e::write_file(md, text);
      return text.size();
    }();
    char size_text[32];
    std::snprintf(size_text, sizeof size_text, "%.0f KB", size / 1024.0);
    std::vector<std::pair<std::string, std::string>> builds;
    if (!before.empty()) builds.emplace_back("před", before);
    builds.emplace_back(before.empty() ? "" : "po", self);
    for (const auto& [label, program] : builds) {
      Run run = run_child(program, md, limit_s, max_mib);
      std::printf("%s %9s %s %s\n", pad(document.name, 32).c_str(), size_text,
                  pad(label, 5).c_str(), describe(run, limit_s).c_str());
      std::fflush(stdout);
      std::string steps;
      for (const auto& [step, peak] : run.step_peaks)
        steps += "  " + step + " " + std::to_string(std::lround(peak));
      if (!steps.empty()) step_rows.push_back(pad(document.name, 32) + " " + pad(label, 5) + steps);
    }
    fs::remove_all(doc_dir);
  }
  std::printf("\npeak MiB of the process tree during each step of the render, up to its end\n");
  for (const auto& row : step_rows) std::printf("%s\n", row.c_str());
  return 0;
}

int write_documents(const fs::path& dir) {
  for (const auto& document : kDocuments) {
    const fs::path doc_dir = dir / std::to_string(&document - kDocuments.data());
    fs::create_directories(doc_dir);
    e2e::write_file(doc_dir / "doc.md", document.make(doc_dir));
    std::printf("%s\t%s\n", (doc_dir / "doc.md").c_str(), document.name.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  e2e::init_process_environment();
  if (argc >= 3 && std::string(argv[1]) == "documents") return write_documents(argv[2]);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  if (argc >= 4 && std::string(argv[1]) == "viewer") return run_viewer(argv[2], std::atof(argv[3]));
  std::string before, only;
  double limit_s = 120, max_mib = 6144;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--before") {
      before = fs::absolute(argv[i + 1]).string();
    } else if (option == "--only") {
      only = argv[i + 1];
    } else if (option == "--limit") {
      limit_s = std::atof(argv[i + 1]);
    } else if (option == "--max-mib") {
      max_mib = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  return run_driver(fs::read_symlink("/proc/self/exe").string(), before, only, limit_s, max_mib);
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
