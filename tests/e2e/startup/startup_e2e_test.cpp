#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "harness.h"

namespace {

using e2e::Harness;
using e2e::Json;

TEST(Startup, OpensTheWindowMainOnTheEmbeddedPage) {
  Harness h;
  ASSERT_EQ(h.app().windows().size(), 1u);
  EXPECT_EQ(h.window().label(), "main");
  EXPECT_STREQ(gtk_window_get_title(h.gtk_window()), "Markdown Viewer");
  int w = 0, hgt = 0;
  gtk_window_get_size(h.gtk_window(), &w, &hgt);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(hgt, 760);
  GList* icons = gtk_window_get_icon_list(h.gtk_window());
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
  g_list_free(icons);

  // The script's return value comes back as Json; frozen must be false, so the page leaves
  // Object.prototype unfrozen.
  Json page = h.eval(
      "return {href: location.href, title: document.title, bridge: typeof hostBridge,"
      " frozen: Object.isFrozen(Object.prototype),"
      " stylesheet: [...document.styleSheets].some(s => s.href && "
      "s.href.endsWith('/styles.css'))};");
  EXPECT_EQ(page["href"], "app://localhost/index.html");
  EXPECT_EQ(page["title"], "Markdown Viewer");
  EXPECT_EQ(page["bridge"], "object");
  EXPECT_EQ(page["frozen"], false);
  EXPECT_EQ(page["stylesheet"], true);
}

TEST(Startup, AppOriginServesFallbacksAndLocalFilesOfAnyFolder) {
  auto dir = e2e::make_temp_dir("files");
  // A name with spaces and a non-ASCII letter makes localFileUrl encode the path; Json(...).dump()
  // below turns the path into a quoted JavaScript string literal.
  e2e::write_file(dir / "a b č.txt", "local text");
  Harness h;
  Json r = h.eval(
      "const get = async u => { const res = await fetch(u); return await res.text(); };"
      "const index = await get('app://localhost/index.html');"
      "return {folder: (await get('app://localhost/lib/')) === index,"
      "        missing: (await get('app://localhost/nothing.js')) === index,"
      "        root: (await get('app://localhost/')) === index,"
      "        local: await get(hostBridge.localFileUrl(" +
      Json((dir / "a b č.txt").string()).dump() + "))};");
  EXPECT_EQ(r["folder"], true);
  EXPECT_EQ(r["missing"], true);
  EXPECT_EQ(r["root"], true);
  EXPECT_EQ(r["local"], "local text");
}

TEST(Startup, UnknownOwnCommandIsNotFoundAndBridgeRejectsWithTheText) {
  Harness h;
  Json r = h.eval(
      "try { await hostBridge.callCommand('read_md_filE', {path: 'x'}); return 'resolved'; }"
      " catch (e) { return e; }");
  EXPECT_EQ(r, "Command read_md_filE not found");
}

TEST(Startup, MessagesThatBypassTheBridgeAreJudgedAsARemoteDocuments) {
  Harness h;
  // What script in another frame could do: post to the handler without the
  // page's token.
  Json r = h.eval(
      "const text = await window.webkit.messageHandlers.hostIpc.postMessage("
      "  {cmd: 'get_cli_file', args: {}});"
      "const plugin = await window.webkit.messageHandlers.hostIpc.postMessage("
      "  {cmd: 'plugin:window|set_title', args: {value: 'x'}, token: 'guess'});"
      "return {own: JSON.parse(text.slice(1)), plugin: JSON.parse(plugin.slice(1)),"
      "        forms: text[0] + plugin[0], leaked: typeof window.__hostBridgeWindow};");
  EXPECT_EQ(r["own"], (Json{{"ok", false}, {"error", "Command get_cli_file not allowed by ACL"}}));
  EXPECT_EQ(r["plugin"],
            (Json{{"ok", false}, {"error", "Command plugin:window|set_title not allowed by ACL"}}));
  // Each reply is a string whose first character is 'J' and whose remainder parses as JSON; the
  // assertion after it shows no window object leaked to the page.
  EXPECT_EQ(r["forms"], "JJ");
  EXPECT_EQ(r["leaked"], "undefined");
  // The title is unchanged, so the refused set_title never ran.
  EXPECT_STREQ(gtk_window_get_title(h.gtk_window()), "Markdown Viewer");
}

// --- the built executable, as a user starts it -------------------------------

std::string run_capture(const std::string& command) {
  // Collects the command's whole stdout in 256-byte fgets pieces; returns an empty string if popen
  // fails and ignores the exit status.
  std::array<char, 256> buf{};
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  pclose(p);
  return out;
}

struct Process {
  pid_t pid = -1;
  explicit Process(std::vector<std::string> args) {
    pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // execv does not search PATH, so args[0] must be a path; 127 reports a failed exec.
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  int terminate_and_wait() {
    kill(pid, SIGTERM);
    return wait_exit();
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    // Gives the exit code, or 128 plus the signal number as a shell does: a child killed by
    // SIGTERM (15) gives 143. pid becomes -1 so the destructor does not wait twice.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // A child still running when the Process goes out of scope, e.g. after a failed ASSERT, is
  // killed and reaped here.
  ~Process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string window_of(pid_t pid) {
  // Polls up to 600 times at 100 ms, about a minute; the anchored pattern matches the exact title
  // and head -1 keeps the first window id. It returns an empty string if no window appears.
  for (int i = 0; i < 600; ++i) {
    std::string id = run_capture("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '^Markdown Viewer$' 2>/dev/null | head -1");
    if (!id.empty()) return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

std::pair<int, int> geometry(const std::string& window) {
  std::string g = run_capture("xdotool getwindowgeometry " + window);
  int w = 0, h = 0;
  auto at = g.find("Geometry: ");
  // Leaves 0x0 when xdotool prints no "Geometry: WxH" line.
  if (at != std::string::npos) std::sscanf(g.c_str() + at, "Geometry: %dx%d", &w, &h);
  return {w, h};
}

TEST(StartupProcess, SecondRunRestoresTheSizeOfTheFirst) {
  // Without a saved state the first run must open at the default 1000x760.
  std::filesystem::remove(e2e::window_state_file());
  {
    Process first({BRIVANE_EXE});
    std::string window = window_of(first.pid);
    ASSERT_FALSE(window.empty()) << "no window titled Markdown Viewer";
    EXPECT_EQ(geometry(window), std::make_pair(1000, 760));
    // The unanchored name counts every visible window whose title contains the text; exactly one
    // line must come back.
    EXPECT_EQ(run_capture("xdotool search --all --onlyvisible --pid " + std::to_string(first.pid) +
                          " --name 'Markdown Viewer' | wc -l"),
              "1\n");
    // A resize sent while GTK is still settling the first size can be undone
    // by it, as a window manager's early resize could: resize until it holds.
    for (int i = 0; i < 20 && geometry(window) != std::make_pair(820, 640); ++i) {
      run_capture("xdotool windowsize --sync " + window + " 820 640");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(geometry(window), std::make_pair(820, 640));
    // Give the program's loop time to take the new size before it is ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // 0 means the program handled SIGTERM and exited on its own; death by the signal would give
    // 143.
    EXPECT_EQ(first.terminate_and_wait(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(e2e::window_state_file()));
  // Searches the saved text for "width": 820 with that exact spacing.
  EXPECT_NE(e2e::read_file(e2e::window_state_file()).find("\"width\": 820"), std::string::npos)
      << e2e::read_file(e2e::window_state_file());
  Process second({BRIVANE_EXE});
  std::string window = window_of(second.pid);
  ASSERT_FALSE(window.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(geometry(window), std::make_pair(820, 640));
  EXPECT_EQ(second.terminate_and_wait(), 0);
}

}  // namespace
