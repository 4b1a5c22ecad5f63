// The shell services and the permission grant, called from the real page in the
// real engine: refusals, the settings file, native dialogs, the link opener and
// the window-state file.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;

// Calls a command from the page; gives {ok, value}.
Json call(Harness& h, const std::string& command, const Json& args) {
  // The command name and arguments are written into the script as JSON literals, which also quotes
  // the name as a valid JS string. A rejected promise is caught inside the page, so both outcomes
  // come back as a value that the tests can compare whole.
  return h.eval("try { return {ok: true, value: await hostBridge.callCommand(" +
                Json(command).dump() + ", " + args.dump() +
                ")}; } catch (e) { return {ok: false, value: e}; }");
}

// The visible dialogs of the process, newest last.
std::vector<GtkWidget*> dialogs() {
  std::vector<GtkWidget*> found;
  // The list is newly made, but its widgets are not referenced, so only the list itself is freed
  // below.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // Hidden dialogs are skipped, so a dialog that has answered and been hidden stops counting
    // even if it is not destroyed yet.
    if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(w)) found.push_back(w);
  }
  g_list_free(all);
  return found;
}

// Polls until a visible dialog exists and takes the last one in the toplevel list. If the wait
// gives up, the result is null, which is why every caller asserts it is not null before use.
GtkWidget* wait_for_dialog(Harness& h) {
  GtkWidget* dialog = nullptr;
  h.wait_until([&] {
    auto d = dialogs();
    dialog = d.empty() ? nullptr : d.back();
    return dialog != nullptr;
  });
  return dialog;
}

std::string property_text(GtkWidget* w, const char* name) {
  gchar* raw = nullptr;
  // For a string property, g_object_get hands out a fresh copy that the caller frees. A null value
  // maps to the empty string.
  g_object_get(w, name, &raw, nullptr);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

// None of these commands is granted to the page, and the misspelled plugin name is refused with
// the same ACL text as a real one. So an unknown command cannot be told apart from a forbidden
// one.
TEST(GrantE2E, RefusedAndGrantedCommandsFromThePage) {
  Harness h;
  for (const char* refused :
       {"plugin:window|set_size", "plugin:window-state|save_window_state",
        "plugin:window-state|filename", "plugin:opener|open_path", "plugin:windw|set_title"}) {
    EXPECT_EQ(
        call(h, refused, Json::object()),
        Json({{"ok", false}, {"value", std::string("Command ") + refused + " not allowed by ACL"}}))
        << refused;
  }
  // The window-state bridge exists, and its calls are refused the same way.
  Json ws = h.eval(
      "try { await hostBridge.windowState.filename(); return 'ran'; } catch (e) { return e; }");
  EXPECT_EQ(ws, "Command plugin:window-state|filename not allowed by ACL");

  // set_title is granted. The title is polled rather than read once, because the call may return
  // before GTK applies it.
  Json title = call(h, "plugin:window|set_title", {{"label", "main"}, {"value", "Zkouška"}});
  EXPECT_EQ(title["ok"], true) << title.dump();
  EXPECT_TRUE(
      h.wait_until([&] { return std::string(gtk_window_get_title(h.gtk_window())) == "Zkouška"; }));
}

// Bytes sent where a service reads named arguments are refused with the
// bytes-payload text of the first argument it reads; nothing is done.
TEST(GrantE2E, ABytesBodyIsRefusedWhereArgumentsAreRead) {
  Harness h;
  // Copied now so the check at the end can show that no refused call changed the title.
  const std::string title = gtk_window_get_title(h.gtk_window());
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:window|set_title", "label"}, {"plugin:window|set_theme", "label"},
      {"plugin:window|theme", "label"},     {"plugin:event|listen", "event"},
      {"plugin:event|emit", "event"},       {"plugin:store|load", "path"},
      {"plugin:dialog|message", "message"}, {"plugin:opener|open_url", "url"},
  };
  for (const auto& [command, key] : cases) {
    SCOPED_TRACE(command);
    Json answer = h.eval(
        "try { return {ok: true, value: await hostBridge.callCommand(" + Json(command).dump() +
        ", new Uint8Array([1, 2]))}; } catch (e) { return {ok: false, value: e}; }");
    // The error text uses the part after the bar. For example, "plugin:window|set_title" yields
    // "set_title".
    const std::string name = std::string(command).substr(std::string(command).find('|') + 1);
    EXPECT_EQ(answer,
              Json({{"ok", false},
                    {"value", "invalid args `" + std::string(key) + "` for command `" + name +
                                  "`: command " + name + " expected a value for key " + key +
                                  " but the IPC call used a bytes payload"}}));
  }
  // Gives a wrongly started action time to show before asserting that the title is unchanged and
  // no dialog opened.
  h.pump(0.3);
  EXPECT_EQ(gtk_window_get_title(h.gtk_window()), title);
  EXPECT_TRUE(dialogs().empty());
}

// An event sent to one window reaches that window's page only; one sent to
// all reaches every page.
TEST(EventE2E, EmitToReachesOnlyTheTargetWindow) {
  Harness h;
  h.eval(
      "window.__got = [];"
      "await hostBridge.listenEvent('ping', (e) => window.__got.push(e.payload));"
      "return null;");
  // No window is labelled "jiné", yet the call still succeeds; payload 1 simply reaches no page.
  Json other =
      call(h, "plugin:event|emit_to", {{"target", "jiné"}, {"event", "ping"}, {"payload", 1}});
  Json own =
      call(h, "plugin:event|emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", 2}});
  Json all = call(h, "plugin:event|emit", {{"event", "ping"}, {"payload", 3}});
  // Without a target, emit_to fails instead of falling back to all windows.
  Json bad = call(h, "plugin:event|emit_to", {{"event", "ping"}});
  EXPECT_EQ(other["ok"], true) << other.dump();
  EXPECT_EQ(own["ok"], true) << own.dump();
  EXPECT_EQ(all["ok"], true) << all.dump();
  EXPECT_EQ(bad["ok"], false);
  ASSERT_TRUE(h.wait_js("window.__got.length >= 2"));
  // The extra pump after two arrivals lets a stray third delivery, payload 1, show up before the
  // exact list [2, 3] is checked.
  h.pump(0.2);
  EXPECT_EQ(h.eval("return window.__got;"), Json::array({2, 3}));
}

// The harness lives in an inner block, so the process has exited before the settings file is read.
TEST(StoreE2E, ValuesSetJustBeforeTheWindowClosesAreInTheFileAfterExit) {
  {
    Harness h;
    Json r = h.eval(
        "const s = await hostBridge.loadStore('settings.json', {autoSave: true});"
        "await s.setValue('tocWidth', 321);"
        "await s.setValue('zoomLevel', 1.7);"
        "return [await s.getValue('zoomLevel'), await s.getValue('neverSet')];");
    // An absent key reads as undefined, which JSON carries as null inside the list.
    EXPECT_EQ(r, Json::parse("[1.7, null]"));
    // The values were set just before closing. The file is read only after exit, so the test shows
    // the store is flushed on shutdown.
    h.close_window();
    ASSERT_TRUE(h.wait_until([&] { return h.exited(); }));
  }
  // The store was loaded by the name 'settings.json', and its values are expected in the harness's
  // settings file.
  Json saved = Json::parse(e2e::read_file(e2e::settings_file()));
  EXPECT_EQ(saved["tocWidth"], 321);
  EXPECT_EQ(saved["zoomLevel"], 1.7);
}

TEST(StoreE2E, KeysValuesAndEntriesListWhatIsStored) {
  Harness h;
  // With autoSave off, the listing comes from the store in memory.
  Json r = h.eval(
      "const s = await hostBridge.loadStore('listing.json', {autoSave: false});"
      "await s.setValue('alpha', 'první hodnota');"
      "await s.setValue('beta', {nested: [1, 2]});"
      "return [await s.keys(), await s.values(), await s.entries(), await s.length()];");
  EXPECT_EQ(r, Json::parse(R"([["alpha", "beta"],
                               ["první hodnota", {"nested": [1, 2]}],
                               [["alpha", "první hodnota"], ["beta", {"nested": [1, 2]}]],
                               2])"));
}

TEST(StoreE2E, CorruptSettingsFileMakesLoadRejectAndStaysByteForByte) {
  // Not valid JSON: the number is followed by non-digit bytes and there are extra closing braces.
  const std::string corrupt = "{\"darkMode\": true,\n \"zoomLevel\": 1.\xc3\xa9 }}}";
  e2e::write_file(e2e::settings_file(), corrupt);
  {
    Harness h;
    Json r = h.eval(
        "try { await hostBridge.loadStore('settings.json', {autoSave: true}); return 'loaded'; }"
        " catch (e) { return e; }");
    // The load rejects with a message naming the full path.
    EXPECT_EQ(r, "failed to load store " + e2e::settings_file().string() +
                     ": the file is not valid JSON");
    h.close_window();
    h.wait_until([&] { return h.exited(); });
  }
  // The file must be left byte for byte, so closing a window whose store failed to load does not
  // overwrite it.
  EXPECT_EQ(e2e::read_file(e2e::settings_file()), corrupt);
}

TEST(DialogE2E, AlertShowsANativeBoxAndReturnsAtOnce) {
  Harness h;
  // alert returns undefined at once, while its native box is still open.
  EXPECT_EQ(h.eval("return window.alert('Ahoj světe') === undefined;"), true);
  GtkWidget* box = wait_for_dialog(h);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(box));
  EXPECT_EQ(property_text(box, "text"), "Ahoj světe");
  GtkMessageType type;
  g_object_get(box, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  // Answering hides the box, and dialogs() then finds nothing.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(h.wait_until([] { return dialogs().empty(); }));
}

TEST(DialogE2E, ConfirmAnswersWithAPromiseOfTheChoice) {
  Harness h;
  // OK must resolve the promise to true; Cancel must resolve it to false.
  const std::pair<int, bool> cases[] = {{GTK_RESPONSE_OK, true}, {GTK_RESPONSE_CANCEL, false}};
  for (const auto& [response, answer] : cases) {
    // confirm gives a promise rather than a boolean, so the page is not blocked while the box is
    // open.
    EXPECT_EQ(h.eval("window.__answer = window.confirm('Opravdu?');"
                     "return window.__answer instanceof Promise;"),
              true);
    GtkWidget* box = wait_for_dialog(h);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(property_text(box, "text"), "Opravdu?");
    gtk_dialog_response(GTK_DIALOG(box), response);
    EXPECT_EQ(h.eval("return await window.__answer;"), answer) << response;
  }
}

TEST(DialogE2E, MessageDialogErrorStyleResolvesOnlyWhenClosed) {
  Harness h;
  h.eval(
      "window.__state = 'open';"
      "hostBridge.showMessageDialog('Chyba při exportu do PDF:\\nselhalo',"
      "  {title: 'Export do PDF', kind: 'error'}).then(() => { window.__state = 'closed'; });");
  GtkWidget* box = wait_for_dialog(h);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(box))), "Export do PDF");
  EXPECT_EQ(property_text(box, "text"), "Chyba při exportu do PDF:\nselhalo");
  GtkMessageType type;
  g_object_get(box, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  // After 0.2 s with the box still open, the promise must not have resolved; only the response
  // below resolves it.
  h.pump(0.2);
  EXPECT_EQ(h.eval("return window.__state;"), "open");
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(h.wait_js("window.__state === 'closed'"));
}

TEST(DialogE2E, SaveDialogProposesThePathAndAnswersPathOrNull) {
  // The file chooser keeps its own preferences in GSettings; no session bus here.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  Harness h;
  fs::path dir = e2e::make_temp_dir("save");
  const std::string start =
      "window.__saved = hostBridge.showSaveDialog({title: 'Export do PDF', defaultPath: " +
      Json((dir / "guide.old.pdf").string()).dump() +
      ", filters: [{name: 'PDF soubory', extensions: ['pdf']}]}); return null;";

  h.eval(start);
  GtkWidget* chooser = wait_for_dialog(h);
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(GTK_IS_FILE_CHOOSER(chooser));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(chooser))), "Export do PDF");
  auto* fc = GTK_FILE_CHOOSER(chooser);
  EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(fc));
  // The chooser proposes only the base name of defaultPath, with both dots kept.
  gchar* name = gtk_file_chooser_get_current_name(fc);
  EXPECT_STREQ(name, "guide.old.pdf");
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(fc);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "PDF soubory");
  // The page is not held while the dialog is open.
  EXPECT_EQ(h.eval("return 1 + 1;"), 2);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // Accepting with the proposed name answers with the full path in the temporary directory.
  EXPECT_EQ(h.eval("return await window.__saved;"), (dir / "guide.old.pdf").string());

  // The same script is run again, and this time Cancel makes the promise resolve to null.
  h.eval(start);
  chooser = wait_for_dialog(h);
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(h.eval("return await window.__saved;"), nullptr);
}

class OpenerE2E : public ::testing::Test {
 protected:
  // A stand-in for the system's browser and mail program: it writes the URL it
  // was started with into a file.
  void SetUp() override {
    fs::path dir = e2e::make_temp_dir("opener");
    log_ = dir / "opened.txt";
    fs::path script = dir / "open.sh";
    // Exec passes the URL as $1 through %u. Each launch appends one line, so the log shows every
    // opened URL in the order they were written.
    e2e::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
    // Makes the script executable for the owner.
    fs::permissions(script, fs::perms::owner_all);
    // The desktop entry and mimeapps.list go under the test's XDG directories, so the script
    // becomes the default handler for http, https, mailto and tel.
    e2e::write_file(e2e::xdg_data_home() / "applications" / "e2e-opener.desktop",
                    "[Desktop Entry]\nType=Application\nName=E2E opener\nExec=" + script.string() +
                        " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                        "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    e2e::write_file(e2e::xdg_config_home() / "mimeapps.list",
                    "[Default Applications]\n"
                    "x-scheme-handler/http=e2e-opener.desktop\n"
                    "x-scheme-handler/https=e2e-opener.desktop\n"
                    "x-scheme-handler/mailto=e2e-opener.desktop\n"
                    "x-scheme-handler/tel=e2e-opener.desktop\n");
  }
  // Empty until the first launch creates the log.
  std::string opened() { return fs::exists(log_) ? e2e::read_file(log_) : ""; }
  fs::path log_;
};

TEST_F(OpenerE2E, ClicksOpenExternallyOnlyForBlankTargetsOrCtrlShift) {
  Harness h;
  // Links in the content area, and a recorder that runs after the opener's
  // listener and sees whether the click was taken.
  h.eval(
      "document.getElementById('content').innerHTML ="
      "  '<p><a id=\"blank\" href=\"https://example.com/a\" target=\"_blank\">a</a></p>' +"
      "  '<p><a id=\"plain\" href=\"#nowhere\">b</a></p>' +"
      "  '<p><a id=\"mail\" href=\"mailto:someone@example.com\">c</a></p>' +"
      "  '<p><a id=\"tel\" href=\"tel:+420123\">d</a></p>' +"
      "  '<p><a id=\"ftp\" href=\"ftp://example.com/x\" target=\"_blank\">e</a></p>' +"
      "  '<p><a id=\"cancelled\" href=\"https://example.com/c\" target=\"_blank\">f</a></p>';"
      "document.getElementById('cancelled').addEventListener('click', e => e.preventDefault());"
      "window.__taken = [];"
      "window.addEventListener('click', e => window.__taken.push(e.defaultPrevented));"
      "return null;");

  struct Case {
    const char* selector;
    GdkModifierType modifiers;
    bool taken;
  };
  // A blank-target https link is taken. A same-page link is not. Ctrl on mailto and Shift on tel
  // are both taken. An ftp link with a blank target is not taken, even though its target is blank.
  const Case cases[] = {
      {"#blank", GdkModifierType(0), true}, {"#plain", GdkModifierType(0), false},
      {"#mail", GDK_CONTROL_MASK, true},    {"#tel", GDK_SHIFT_MASK, true},
      {"#ftp", GdkModifierType(0), false},
  };
  for (const auto& c : cases) {
    h.click_element(c.selector, c.modifiers);
  }
  // The recorder pushes once per click, so five entries mean every click has passed the opener's
  // listener.
  ASSERT_TRUE(h.wait_js("window.__taken.length === 5"));
  EXPECT_EQ(h.eval("return window.__taken;"), Json::parse("[true, false, true, true, false]"));
  // Only the three taken URLs appear, one per line, in click order. Launches are polled because
  // they finish after the clicks.
  ASSERT_TRUE(h.wait_until([&] {
    return opened() == "https://example.com/a\nmailto:someone@example.com\ntel:+420123\n";
  })) << opened();
  // Cancelled by the page: the opener leaves it alone.
  h.click_element("#cancelled");
  // Half a second with no new line in the log shows that a click the page itself cancelled is
  // never opened.
  h.pump(0.5);
  EXPECT_EQ(opened().find("example.com/c"), std::string::npos);
}

TEST_F(OpenerE2E, OpenUrlRefusesAUrlOutsideTheScope) {
  Harness h;
  // A file URL is refused with a scope message, while the https URL below is allowed and answers
  // null.
  EXPECT_EQ(call(h, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            Json({{"ok", false},
                  {"value",
                   "Not allowed to open url file:///etc/passwd: it is outside the URL scope "
                   "granted to the opener"}}));
  EXPECT_EQ(call(h, "plugin:opener|open_url", {{"url", "https://example.com/z"}}),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(h.wait_until([&] { return opened() == "https://example.com/z\n"; })) << opened();
}

TEST(WindowStateE2E, SavedStateIsAppliedAndWrittenOnClose) {
  // The seeded state has no x or y.
  e2e::write_file(e2e::window_state_file(),
                  R"({"main": {"width": 900, "height": 640, "maximized": false,
                      "visible": true, "decorated": true, "fullscreen": false}})");
  {
    Harness h;
    // Waits until the saved size is applied to the new window.
    ASSERT_TRUE(h.wait_until([&] {
      int w = 0, ht = 0;
      gtk_window_get_size(h.gtk_window(), &w, &ht);
      return w == 900 && ht == 640;
    }));
    gtk_window_resize(h.gtk_window(), 820, 600);
    ASSERT_TRUE(h.wait_until([&] {
      int w = 0, ht = 0;
      gtk_window_get_size(h.gtk_window(), &w, &ht);
      return w == 820 && ht == 600;
    }));
    // Closing writes the state file. The block then ends the harness before the file is read.
    h.close_window();
    h.wait_until([&] { return h.exited(); });
  }
  Json saved = Json::parse(e2e::read_file(e2e::window_state_file()));
  ASSERT_TRUE(saved.contains("main")) << saved.dump();
  const Json& main = saved["main"];
  EXPECT_EQ(main["width"], 820);
  EXPECT_EQ(main["height"], 600);
  EXPECT_EQ(main["maximized"], false);
  EXPECT_EQ(main["fullscreen"], false);
  EXPECT_EQ(main["decorated"], true);
  EXPECT_EQ(main["visible"], true);
  // The written state gains a position that the seeded file lacked.
  EXPECT_TRUE(main.contains("x") && main.contains("y")) << main.dump();
}

}  // namespace
