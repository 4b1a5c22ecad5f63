// What the page asks for ahead of the step that needs it (a converter worker
// before the document's text is known, as many as it takes once it is, and
// the window's title as soon as the start-up document is read) changes
// nothing it shows: the same document, the same errors, in the real engine.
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
using EarlyRequests = e2e::DocumentFolderTest;

// The render of the document holding `marker` has run its last step.
bool wait_rendered(Harness& h, const std::string& marker, double timeout = 30) {
  return h.wait_js("document.getElementById('content').textContent.includes(" +
                       Json(marker).dump() +
                       ") && performance.getEntriesByName('render:table of contents').length > 0",
                   timeout);
}

// Sections of text, an image and code, to `bytes` or a little more.
std::string document_of(size_t bytes, const std::string& marker) {
  std::string text = "# Začátek " + marker + "\n\n![obrázek](./tečka.png)\n\n";
  for (int i = 0; text.size() < bytes; ++i) {
    text += "## Oddíl " + std::to_string(i) + "\n\nOdstavec *" + std::to_string(i) +
            "* s [odkazem](https://example.org/" + std::to_string(i) + ") a `kódem`.\n\n";
    if (i % 5 == 0) text += "```cpp\nint x = " + std::to_string(i) + ";\n```\n\n";
  }
  return text;
}

// The start-up document, whose workers start while the settings load, shows
// as the same text renders once the page has started: the same nodes, with
// the same title, and no converter worker left behind.
TEST_F(EarlyRequests, StartupDocumentShowsAsItsLaterRenderDoes) {
  struct Case {
    const char* what;
    size_t bytes;
    int workers;  // as many as the machine gives
  };
  const Case cases[] = {
      {"converted on the page's thread", 100, 0},
      {"in one worker", 10 * 1024, 1},
      {"in several workers", 400 * 1024, 3},
  };
  e2e::write_file(dir_ / "tečka.png", kPng);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string marker = "Rozrazil" + std::to_string(n);
    fs::path p = doc("start" + std::to_string(n++) + ".md", document_of(c.bytes, marker));
    Harness h({p.string()});
    ASSERT_TRUE(wait_rendered(h, marker));
    Json state = h.eval(R"JS(
      const content = document.getElementById('content');
      const toc = () => Array.from(document.querySelectorAll('#toc-list li')).map(li => li.textContent);
      const first = {html: content.innerHTML, toc: toc(), workers: workerPools.converterWorkers,
                     title: document.title};
      await renderMarkdown(currentMarkdown);
      return {first, again: {html: content.innerHTML, toc: toc(), workers: workerPools.converterWorkers,
                             title: document.title},
              images: Array.from(document.images).map(i => i.getAttribute('src').slice(0, 22)),
              workers: converterWorkerCount(currentMarkdown), most: CONVERTER_WORKER_COUNT};
    )JS",
                        60);
    EXPECT_EQ(state["workers"], std::min(c.workers, state["most"].get<int>()));
    EXPECT_EQ(state["first"], state["again"]);
    EXPECT_EQ(state["first"]["workers"], nullptr);
    EXPECT_EQ(state["first"]["title"], p.filename().string() + " — Markdown Viewer");
    EXPECT_EQ(state["images"], Json({"data:image/png;base64,"}));
    EXPECT_EQ(window_title(h), p.filename().string() + " — Markdown Viewer");
  }
}

// The window's title, asked for as soon as the start-up document is read,
// still decides as before: refused, it leaves the document read but not
// rendered, and the load's error shows.
TEST_F(EarlyRequests, RefusedTitleAtStartShowsTheLoadErrorAndNoDocument) {
  fs::path p = doc("nazev.md", document_of(4 * 1024, "Hvozdík1"));
  e2e::Options options;
  options.adjust_builder = [](shell::AppBuilder& builder) {
    shell::Plugin refuse;
    refuse.name = "e2e-refused-title";
    refuse.on_window_created = [](shell::App&, shell::WebviewWindow& w) {
      WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(w.webview());
      WebKitUserScript* s = webkit_user_script_new(
          "(() => {"
          "  const ipc = window.webkit.messageHandlers.hostIpc;"
          "  const post = ipc.postMessage.bind(ipc);"
          "  ipc.postMessage = (m) => m && m.cmd === 'plugin:window|set_title'"
          "    ? Promise.reject('okno nelze pojmenovat') : post(m);"
          "})();",
          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(m, s);
      webkit_user_script_unref(s);
    };
    builder.add_plugin(std::move(refuse));
  };
  Harness h({p.string()}, options);
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .viewer-message h1') !== null", 30));
  Json state = h.eval(R"JS(
    const m = document.querySelector('#content .viewer-message');
    return {h1: m.querySelector('h1').textContent, p: m.querySelector('p').textContent,
            title: document.title, file: currentFile, read: currentMarkdown.includes('Hvozdík1'),
            rendered: performance.getEntriesByName('render:start').length,
            nodes: document.getElementById('content').childNodes.length,
            imagesAhead: imageReadsAhead, converters: workerPools.converterWorkers};
  )JS");
  EXPECT_EQ(state["h1"], "Soubor nelze načíst");
  EXPECT_EQ(state["p"], "okno nelze pojmenovat");
  EXPECT_EQ(state["title"], "nazev.md — Markdown Viewer");
  EXPECT_EQ(state["file"], p.string());
  EXPECT_EQ(state["read"], true);
  EXPECT_EQ(state["rendered"], 0);
  EXPECT_EQ(state["nodes"], 1);
  // What was read for the document ahead of its render is not kept.
  EXPECT_EQ(state["imagesAhead"], nullptr);
  EXPECT_EQ(state["converters"], nullptr);
  EXPECT_EQ(window_title(h), "Markdown Viewer");
}

// A file opened while the converter is still busy with the one before (for
// hours, on this text) shows alone: the busy workers make way for it, and the
// document they were converting neither shows nor reports an error.
TEST_F(EarlyRequests, FileOpenedWhileTheLastStillConvertsShowsAlone) {
  fs::path start = doc("start.md", "# Start\n\nText Rmen1.\n");
  std::string endless;
  for (int i = 0; i < 30000; ++i) endless += "slovo [odkaz](http://example.cz/) ";
  fs::path busy = doc("nekonečný.md", endless + "Kakost2\n");
  fs::path next = doc("další.md", document_of(20 * 1024, "Šalvěj3"));
  e2e::write_file(dir_ / "tečka.png", kPng);
  Harness h({start.string()});
  ASSERT_TRUE(wait_rendered(h, "Rmen1"));
  h.eval("window.__hostBridgeInternal.emit('open-file', " + Json(busy.string()).dump() +
         "); return null;");
  ASSERT_TRUE(h.wait_js("workerPools.converterWorkers !== null && currentFile === " +
                        Json(busy.string()).dump()));
  h.pump(0.3);
  h.eval("window.__hostBridgeInternal.emit('open-file', " + Json(next.string()).dump() +
         "); return null;");
  ASSERT_TRUE(wait_rendered(h, "Šalvěj3"));
  h.pump(0.5);
  Json state = h.eval(R"JS(
    const content = document.getElementById('content');
    return {first: content.querySelector('h1').textContent, busy: content.textContent.includes('Kakost2'),
            toc: document.querySelectorAll('#toc-list li').length, title: document.title,
            workers: workerPools.converterWorkers};
  )JS");
  EXPECT_EQ(state["first"], "Začátek Šalvěj3");
  EXPECT_EQ(state["busy"], false);
  EXPECT_GT(state["toc"].get<int>(), 100);
  EXPECT_EQ(state["title"], "další.md — Markdown Viewer");
  EXPECT_EQ(state["workers"], nullptr);
  EXPECT_EQ(h.console_errors(), std::vector<std::string>());
}

// Without a document to convert, the worker started before the text was
// known does not stay.
TEST_F(EarlyRequests, NoDocumentToConvertLeavesNoConverterWorker) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* shown;
  };
  const Case cases[] = {
      {"no file named", {}, "Markdown Viewer"},
      {"an unreadable file", {doc("latin1.md", "# caf\xe9\n").string()}, "Soubor nelze načíst"},
      {"a short text", {doc("short.md", "# Krátký\n\nText.\n").string()}, "Krátký"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.args);
    ASSERT_TRUE(
        h.wait_js("document.querySelector('#content h1') !== null && "
                  "document.querySelector('#content h1').textContent === " +
                      Json(c.shown).dump(),
                  30));
    EXPECT_TRUE(h.wait_js("workerPools.converterWorkers === null"));
  }
}

// The images that the text names are read as it comes in, so the images
// step finds their bytes in and embeds them without going back to the event
// loop; images the text alone does not tell (a reference, an escape that the
// converter undoes) and a missing one end as the step always had them end.
TEST_F(EarlyRequests, ImagesNamedInTheTextAreEmbeddedWithoutWaiting) {
  for (const char* name : {"tečka.png", "html.png", "odkaz.png", "pod_čárou.png", "kód.png"})
    e2e::write_file(dir_ / name, kPng);
  fs::path all = doc("obrázky.md",
                     "# Obrázky Konvalinka1\n\n"
                     "![a](./tečka.png) <img src=\"html.png\" alt=\"b\"> ![c][r] "
                     "![d](pod\\_čárou.png) ![e](chybí.png)\n\n[r]: odkaz.png\n\n"
                     "```\n![kód](kód.png)\n```\n");
  fs::path plain = doc("prosté.md",
                       "# Prosté Konvalinka2\n\n![a](tečka.png) <img src='html.png'> "
                       "![e](<chybí.png>)\n");
  Harness h({all.string()});
  ASSERT_TRUE(wait_rendered(h, "Konvalinka1"));
  const std::string png = "data:image/png;base64," + base64(kPng);
  const Json missing =
      h.eval("return hostBridge.localFileUrl(" + Json((dir_ / "chybí.png").string()).dump() + ");");
  Json started = h.eval("return Array.from(document.images).map(i => i.getAttribute('src'));");
  EXPECT_EQ(started, Json({png, png, png, png, missing}));
  // The plainly named ones, opened as a file is: a task queued as the
  // document goes in runs only after the images step.
  Json state = h.eval("const path = " + Json(plain.string()).dump() + ";" + R"JS(
    const mark = markStep;
    let ran = false;
    let atStep = null;
    markStep = (step) => {
      if (step === 'DOM insertion') setTimeout(() => { ran = true; }, 0);
      if (step === 'images') atStep = {ran, srcs: Array.from(document.images).map(i => i.getAttribute('src'))};
      mark(step);
    };
    try {
      await loadFile(path);
    } finally {
      markStep = mark;
    }
    return {atStep, ahead: imageReadsAhead};
  )JS",
                      60);
  EXPECT_EQ(state["atStep"]["ran"], false);
  EXPECT_EQ(state["atStep"]["srcs"], Json({png, png, missing}));
  EXPECT_EQ(state["ahead"], nullptr);
  std::vector<std::string> errors = h.console_errors();
  const std::string logged =
      "Obrázek nelze inline pro tisk: " + (dir_ / "chybí.png").string() + " ";
  EXPECT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
  for (const auto& e : errors) EXPECT_EQ(e.rfind(logged, 0), 0u) << e;
}

// The conversion that starts as a text comes in is taken over by the render
// of that text only: a render of another text, or one whose workers were
// stopped since, converts anew, and each shows what a render of its text
// shows.
TEST_F(EarlyRequests, ConversionStartedAheadIsTakenOnlyByItsOwnText) {
  Harness h;
  Json results = h.eval(R"JS(
    const text = (m) => '# ' + m + '\n\n' +
      'Odstavec s *důrazem* a [odkazem](https://example.org/).\n\n'.repeat(300);
    const cases = {
      'its own text': [text('A'), text('A'), false],
      'another text': [text('B'), text('C'), false],
      'its workers stopped since': [text('D'), text('D'), true],
    };
    const real = startWorkers;
    let started = 0;
    startWorkers = (pool, ...rest) => {
      if (pool === 'converterWorkers') started++;
      return real(pool, ...rest);
    };
    const results = {};
    try {
      for (const [name, [ahead, shown, stop]] of Object.entries(cases)) {
        startConverterWorkersFor(ahead);
        if (stop) stopWorkers('converterWorkers');
        started = 0;
        await renderMarkdown(shown);
        const result = {started, html: contentEl.innerHTML, ahead: conversionAhead};
        await renderMarkdown(shown);
        result.same = result.html === contentEl.innerHTML;
        result.heading = contentEl.querySelector('h1').textContent;
        delete result.html;
        results[name] = result;
      }
    } finally {
      startWorkers = real;
    }
    return results;
  )JS",
                        60);
  const Json want = {
      {"its own text", {{"started", 0}, {"ahead", nullptr}, {"same", true}, {"heading", "A"}}},
      {"another text", {{"started", 1}, {"ahead", nullptr}, {"same", true}, {"heading", "C"}}},
      {"its workers stopped since",
       {{"started", 1}, {"ahead", nullptr}, {"same", true}, {"heading", "D"}}},
  };
  EXPECT_EQ(results, want);
}

}  // namespace
