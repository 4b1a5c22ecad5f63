// The host's commands called from the real page in the real engine.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;
using e2e::quoted;
using e2e::run_tool;

// Calls a command from the page; gives {ok, value}.
Json call(Harness& h, const std::string& command, const Json& args, double timeout = 60) {
  // The script is written as an async function body: the command name and arguments are
  // JSON-encoded with dump so quotes in paths stay escaped, and a rejection is caught and returned
  // as {ok: false, value: e}, so both outcomes compare as one Json.
  return h.eval("try { return {ok: true, value: await hostBridge.callCommand(" +
                    Json(command).dump() + ", " + args.dump() +
                    ")}; } catch (e) { return {ok: false, value: e}; }",
                timeout);
}

// Starts a call and waits for its answer by polling: a script evaluation
// whose result comes back while the engine prints can lose that result, so
// the answer is kept in the page and read afterwards.
Json call_polled(Harness& h, const std::string& command, const Json& args, double timeout = 90) {
  // The call is started without awaiting it: a null is pushed to reserve a slot, and the promise's
  // handlers later overwrite that slot with {ok, value}.
  h.eval(
      "window.__calls = window.__calls || []; const slot = window.__calls.length; "
      "window.__calls.push(null); hostBridge.callCommand(" +
      Json(command).dump() + ", " + args.dump() +
      ").then(v => { window.__calls[slot] = {ok: true, value: v}; }, "
      "e => { window.__calls[slot] = {ok: false, value: e}; }); return slot;");
  // The slot is read back with a second evaluation rather than taken from the first one's result,
  // which assumes no other polled call pushed a slot in between, so polled calls must not overlap.
  int slot = h.eval("return window.__calls.length - 1;").get<int>();
  std::string done = "window.__calls[" + std::to_string(slot) + "] !== null";
  // On timeout the string "no answer" is returned, which fails any equality check against an {ok,
  // value} object and shows up in the failure message.
  if (!h.wait_js(done, timeout)) return Json("no answer");
  // The settled slot is turned into JSON text in the page and parsed here, so the answer crosses
  // as one string.
  return Json::parse(h.eval("return JSON.stringify(window.__calls[" + std::to_string(slot) + "]);")
                         .get<std::string>());
}

// Each test gets a fresh temporary folder and a small Markdown document holding a heading, a
// paragraph with a marker word found nowhere else, and a two-item list.
class CommandsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::make_temp_dir("commands");
    doc_ = dir_ / "Dokument.md";
    e2e::write_file(doc_,
                    "# Zkušební dokument\n\nOdstavec s jedinečným textem Hroznýš7.\n\n"
                    "- první\n- druhá\n");
  }
  fs::path dir_, doc_;
};

// Waiting for the marker to appear first makes sure the rendered page, not an empty one, is
// exported; pdfinfo's aligned "Pages:" line must read exactly 1.
TEST_F(CommandsE2E, ExportPdfWritesThePageShown) {
  Harness h({doc_.string()});
  ASSERT_TRUE(h.wait_js("document.body.innerText.includes('Hroznýš7')", 20));
  fs::path pdf = dir_ / "výstup.pdf";
  // Polled, because an export prints and a direct evaluation's result could be lost meanwhile.
  Json answer = call_polled(h, "export_pdf", {{"path", pdf.string()}});
  EXPECT_EQ(answer, Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(fs::exists(pdf));
  std::string text = run_tool("pdftotext " + quoted(pdf) + " -");
  EXPECT_NE(text.find("Zkušební dokument"), std::string::npos) << text;
  EXPECT_NE(text.find("Hroznýš7"), std::string::npos) << text;
  std::string info = run_tool("pdfinfo " + quoted(pdf));
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
}

TEST_F(CommandsE2E, LongDocumentGivesSeveralPagesAndTwoExportsAnswerEach) {
  std::string md = "# Dlouhý dokument\n\n";
  // 400 short paragraphs make the document run past one page, and the marker sits at its very end.
  for (int i = 0; i < 400; ++i) md += "Řádek číslo " + std::to_string(i) + ".\n\n";
  md += "Konec dokumentu Zmije9.\n";
  e2e::write_file(doc_, md);
  Harness h({doc_.string()});
  ASSERT_TRUE(h.wait_js("document.body.innerText.includes('Zmije9')", 20));
  fs::path a = dir_ / "a.pdf", b = dir_ / "b.pdf";
  // Both started before either answers.
  h.eval("window.__two = []; for (const p of " + Json::array({a.string(), b.string()}).dump() +
         ") hostBridge.callCommand('export_pdf', {path: p}).then(v => window.__two.push(v), "
         "e => window.__two.push('rejected: ' + e)); return 0;");
  // A rejection pushes a string, so comparing with [null, null] shows both exports resolved, each
  // answering once.
  ASSERT_TRUE(h.wait_js("window.__two.length === 2", 90));
  EXPECT_EQ(Json::parse(h.eval("return JSON.stringify(window.__two);").get<std::string>()),
            Json::array({nullptr, nullptr}));
  for (const auto& pdf : {a, b}) {
    SCOPED_TRACE(pdf.string());
    std::string text = run_tool("pdftotext " + quoted(pdf) + " -");
    EXPECT_NE(text.find("Zmije9"), std::string::npos);
    std::string info = run_tool("pdfinfo " + quoted(pdf));
    auto at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    // at + 6 skips the six characters of "Pages:" and stoi skips the spaces after them, so "Pages:
    // 3" gives 3.
    EXPECT_GT(std::stoi(info.substr(at + 6)), 1) << info;
  }
}

// The parent folder does not exist, so writing the PDF fails; the page gets the error text with
// the path in curly quotes, and no file is left behind.
TEST_F(CommandsE2E, ExportPdfIntoAMissingFolderRejectsWithWebKitsMessage) {
  Harness h({doc_.string()});
  fs::path pdf = dir_ / "chybí" / "x.pdf";
  Json answer = call_polled(h, "export_pdf", {{"path", pdf.string()}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["value"],
            "PrintToPdf selhal (hr=Err(Error { code: HRESULT(0x80004005), message: \"Error "
            "opening file \u201c" +
                pdf.string() + "\u201d: No such file or directory\" }), success=false)");
  EXPECT_FALSE(fs::exists(pdf));
}

TEST_F(CommandsE2E, FileCommandsAnswerThePage) {
  // A name that does not exist comes before the document, and get_cli_file is still expected to
  // give the document's path.
  Harness h({"chybí.md", doc_.string()});
  EXPECT_EQ(call(h, "get_cli_file", Json::object()),
            Json({{"ok", true}, {"value", doc_.string()}}));

  fs::path missing = dir_ / "nic.md";
  EXPECT_EQ(call(h, "read_md_file", {{"path", missing.string()}}),
            Json({{"ok", false},
                  {"value", missing.string() + ": No such file or directory (os error 2)"}}));

  // The file is seven bytes (a byte-order mark, Ž and CRLF); the page is expected to get four
  // characters, U+FEFF, U+017D, \r and \n, so the mark is kept and the line ending left alone.
  e2e::write_file(dir_ / "bom.md", "\xEF\xBB\xBFŽ\r\n");
  EXPECT_EQ(
      h.eval("const t = await hostBridge.callCommand('read_md_file', {path: " +
             Json((dir_ / "bom.md").string()).dump() +
             "}); return [t.length, t.charCodeAt(0), t.charCodeAt(1), t.endsWith('\\r\\n')];"),
      Json::array({4, 0xFEFF, 0x17D, true}));
  // Every character reaches the page, a NUL and those after it included.
  e2e::write_file(dir_ / "nul.md", std::string("a\0\xC5\x99\n", 5));
  // The std::string is built with an explicit length of 5 so the NUL byte is written too; the
  // two-byte sequence C5 99 arrives as one character, 0x159.
  EXPECT_EQ(h.eval("const t = await hostBridge.callCommand('read_md_file', {path: " +
                   Json((dir_ / "nul.md").string()).dump() +
                   "}); return Array.from(t).map(c => c.codePointAt(0));"),
            Json::array({0x61, 0, 0x159, 0x0A}));

  // The raw seven bytes are encoded, mark included: seven bytes make twelve base64 characters
  // ending in "==".
  EXPECT_EQ(call(h, "read_file_base64", {{"path", (dir_ / "bom.md").string()}}),
            Json({{"ok", true}, {"value", "77u/xb0NCg=="}}));
  // A non-string path is rejected with a message naming both the argument and the command.
  EXPECT_EQ(call(h, "read_md_file", {{"path", 5}}),
            Json({{"ok", false},
                  {"value",
                   "invalid args `path` for command `read_md_file`: invalid type: integer `5`, "
                   "expected a string"}}));
  // Command names are matched case by case: one capital letter makes the command unknown.
  EXPECT_EQ(call(h, "Read_md_file", {{"path", doc_.string()}}),
            Json({{"ok", false}, {"value", "Command Read_md_file not found"}}));
}

// When several visible print dialogs are open, the last one in the list is returned; only the list
// is freed, the windows stay.
GtkWidget* open_print_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    // Matched by type name: the unix-print header is not on the include path.
    if (g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkPrintUnixDialog") &&
        gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  }
  g_list_free(windows);
  return found;
}

// Shared between the test body and the timer callback, which fills it from inside the dialog's
// loop.
struct PrintWatch {
  std::optional<Json> host_answer;  // what the host answered, when
  // Whether host_answer had already arrived when the dialog was first seen.
  bool answered_while_open = false;
  bool saw_dialog = false;
  // Ticks without a dialog; at 400 ticks of 50 ms, about 20 s, the timer gives up.
  int ticks = 0;
};

TEST_F(CommandsE2E, PrintPageAnswersNullBeforeTheDialogIsClosed) {
  Harness h({doc_.string()});
  // Ask from the host side with the window as the caller, recording the answer,
  // so that its arrival can be seen while the dialog is still open.
  auto watch = std::make_shared<PrintWatch>();
  // Dispatched directly rather than from the page, because the page itself waits in window.print()
  // while the dialog is open.
  shell::CommandRequest request;
  request.name = "print_page";
  request.window = h.app().window("main");
  request.url = "app://localhost/index.html";
  request.reply = shell::Reply(
      [watch](bool ok, Json value) {
        watch->host_answer = Json({{"ok", ok}, {"value", value}});
      },
      request.name);
  ASSERT_TRUE(brivane_host::dispatch_command(std::move(request)));

  // The dialog may run a loop of its own; look at it from a timer, which still
  // fires inside such a loop, and cancel it from there.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<PrintWatch*>(data);
        GtkWidget* dialog = open_print_dialog();
        // The 20 s limit of ticks lies inside the 30 s wait below, so the wait ends either way.
        if (!dialog) return ++w->ticks < 400 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        w->saw_dialog = true;
        w->answered_while_open = w->host_answer.has_value();
        // Cancelling closes the dialog, which lets the host's print call return.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      watch.get());
  ASSERT_TRUE(h.wait_until([&] { return watch->saw_dialog || watch->ticks >= 400; }, 30));
  EXPECT_TRUE(watch->saw_dialog);
  EXPECT_TRUE(watch->answered_while_open);
  EXPECT_EQ(watch->host_answer, Json({{"ok", true}, {"value", nullptr}}));
  // The first dialog must be gone before the second timer starts, or that timer could cancel it
  // instead of the one the page opens.
  h.wait_until([] { return open_print_dialog() == nullptr; }, 10);

  // From the page: the promise settles with null once the page runs again,
  // also when printing was cancelled.
  g_timeout_add(
      50,
      [](gpointer) -> gboolean {
        // No tick limit here: the timer keeps looking until the page's call below opens a dialog.
        GtkWidget* dialog = open_print_dialog();
        if (!dialog) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_EQ(call(h, "print_page", Json::object()), Json({{"ok", true}, {"value", nullptr}}));
}

// An export asked for while WebKit's print dialog is open, from the host side
// (the page itself waits in window.print() meanwhile).
struct ExportDuringPrint {
  fs::path pdf;
  // Held so each request can name the window as its caller.
  std::shared_ptr<shell::WebviewWindow> window;
  std::optional<Json> answer;
  bool answered_while_open = false;
  // Counts the ticks after the dialog appeared; ticks counts those before it.
  int ticks_open = 0;  // timer ticks with the dialog open
  int ticks = 0;
};

TEST_F(CommandsE2E, ExportStartedWhileThePrintDialogIsOpenRunsOnceItIsClosed) {
  Harness h({doc_.string()});
  ASSERT_TRUE(h.wait_js("document.body.innerText.includes('Hroznýš7')", 20));
  auto watch = std::make_shared<ExportDuringPrint>();
  watch->pdf = dir_ / "během tisku.pdf";
  watch->window = h.app().window("main");
  shell::CommandRequest print;
  print.name = "print_page";
  print.window = watch->window;
  print.url = "app://localhost/index.html";
  // The print's own answer is ignored; this test looks only at the export.
  print.reply = shell::Reply([](bool, Json) {}, print.name);
  ASSERT_TRUE(brivane_host::dispatch_command(std::move(print)));

  // Runs inside the dialog's own loop: starts the export once the dialog is
  // there, keeps the dialog open for a while, then cancels it.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        // The timer owns a heap copy of the shared_ptr, deleted by the destroy notify, so the
        // struct lives as long as the timer, whatever happens to the test body.
        const auto& shared = *static_cast<std::shared_ptr<ExportDuringPrint>*>(data);
        ExportDuringPrint* w = shared.get();
        GtkWidget* dialog = open_print_dialog();
        if (!dialog) return ++w->ticks < 400 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        // Post-increment: the export is dispatched only on the first tick that finds the dialog
        // open.
        if (w->ticks_open++ == 0) {
          shell::CommandRequest request;
          request.name = "export_pdf";
          request.body = Json{{"path", w->pdf.string()}};
          request.window = w->window;
          request.url = "app://localhost/index.html";
          request.reply = shell::Reply(
              [shared](bool ok, Json value) {
                shared->answer = Json({{"ok", ok}, {"value", value}});
              },
              request.name);
          brivane_host::dispatch_command(std::move(request));
        }
        // The dialog is held open for 30 ticks, about 1.5 s, giving an export that ran at once
        // time to answer.
        if (w->ticks_open < 30) return G_SOURCE_CONTINUE;
        w->answered_while_open = w->answer.has_value();
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<ExportDuringPrint>(watch),
      [](gpointer data) { delete static_cast<std::shared_ptr<ExportDuringPrint>*>(data); });
  // Waits for both the 30 open ticks and the timer's 20 s limit of ticks without a dialog, within
  // 40 s.
  ASSERT_TRUE(h.wait_until([&] { return watch->ticks_open >= 30 || watch->ticks >= 400; }, 40))
      << "no print dialog";
  ASSERT_GE(watch->ticks_open, 30) << "no print dialog";
  EXPECT_TRUE(h.wait_until([&] { return watch->answer.has_value(); }, 60))
      << "the export never answered";
  EXPECT_EQ(watch->answer, Json({{"ok", true}, {"value", nullptr}}));
  // The export must answer only after the dialog closed, yet still answer once and write the
  // document.
  EXPECT_FALSE(watch->answered_while_open);
  ASSERT_TRUE(fs::exists(watch->pdf));
  std::string text = run_tool("pdftotext " + quoted(watch->pdf) + " -");
  EXPECT_NE(text.find("Hroznýš7"), std::string::npos) << text;
}

TEST_F(CommandsE2E, EveryRequestIsAnsweredOnceEvenWhenItsHandlerFails) {
  e2e::Options options;
  options.adjust_builder = [](shell::AppBuilder& builder) {
    // Replaces the handler so three names fail in different ways, while every other name goes on
    // to the host's dispatcher.
    builder.invoke_handler([](shell::CommandRequest request) -> bool {
      if (request.name == "e2e_throws") throw std::runtime_error("the handler failed");
      // A thrown value that is not a std::exception carries no message, so the page gets the
      // generic text instead.
      if (request.name == "e2e_throws_something_else") throw 42;
      // Claims the request but never replies; the page must still get a rejection rather than wait
      // forever.
      if (request.name == "e2e_drops") return true;
      return brivane_host::dispatch_command(std::move(request));
    });
  };
  Harness h({doc_.string()}, options);
  const std::pair<const char*, const char*> cases[] = {
      {"e2e_throws", "the handler failed"},
      {"e2e_throws_something_else", "command e2e_throws_something_else ended without an answer"},
      {"e2e_drops", "command e2e_drops ended without an answer"},
  };
  for (const auto& [command, text] : cases) {
    SCOPED_TRACE(command);
    // A short 20 s timeout, since each case should be answered at once.
    EXPECT_EQ(call(h, command, Json::object(), 20), Json({{"ok", false}, {"value", text}}));
  }
  // The page's own commands still go to the host.
  EXPECT_EQ(call(h, "get_cli_file", Json::object()),
            Json({{"ok", true}, {"value", doc_.string()}}));
}

}  // namespace
