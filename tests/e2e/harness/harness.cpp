/*
 * Builds the whole application inside the test process and drives it for end-to-end tests, through
 * synthetic GTK events, real X input sent by xdotool, and script evaluated in the web view. The
 * free helpers all work under one temporary root, g_root, which init_process_environment creates,
 * points the XDG variables at and removes at exit; it must run before any Harness or
 * make_temp_dir, since both build paths from that root. A Harness starts the app from program
 * arguments, waits until the main window's page has loaded and started, and shuts the app down
 * when destroyed. Every wait pumps the default GLib main context by hand, so script results, child
 * exits and drag signals only arrive while some harness method is waiting.
 */
#include "harness.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "program_args.h"
#include "shell/gobject_ptr.h"
#include "shell/signal.h"
#include "shell/thread.h"
#include "startup.h"

namespace e2e {
namespace fs = std::filesystem;

namespace {

// Root of every temporary folder of the process; empty until init_process_environment sets it, and
// each path helper below appends to it.
fs::path g_root;
std::vector<fs::path> g_temp_dirs;

// Records console.error calls so tests can read what the page logged.
const char* kRecorderScript = R"JS(
(function () {
  var log = [];
  Object.defineProperty(window, '__e2eConsoleErrors', { value: log });
  var original = console.error.bind(console);
  console.error = function () {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) {
      var a = arguments[i];
      parts.push(typeof a === 'string' ? a : (a instanceof Error ? String(a) :
        (function () { try { return JSON.stringify(a); } catch (e) { return String(a); } })()));
    }
    log.push(parts.join(' '));
    return original.apply(null, arguments);
  };
})();
)JS";

// Adds the recorder script to each new window's content manager, injected at document start in the
// top frame only, so console.error is wrapped before any page script can log through it.
shell::Plugin recorder_plugin() {
  shell::Plugin p;
  p.name = "e2e-recorder";
  p.on_window_created = [](shell::App&, shell::WebviewWindow& w) {
    WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(w.webview());
    WebKitUserScript* s =
        webkit_user_script_new(kRecorderScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m, s);
    // The content manager takes its own reference to the script when it is added, so this one is
    // dropped.
    webkit_user_script_unref(s);
  };
  return p;
}

using Clock = std::chrono::steady_clock;

}  // namespace

fs::path xdg_data_home() { return g_root / "data"; }
fs::path xdg_config_home() { return g_root / "config"; }

fs::path make_temp_dir(const std::string& tag) {
  // mkdtemp replaces the six trailing X's in place, so templ becomes the created folder's name:
  // tag "documents" gives something like g_root/documents-k3Fq9z, removed with the root at exit.
  std::string templ = (g_root / (tag + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // Missing parent folders are made first, so a name such as "sub/a.txt" works inside a fresh
  // folder; an existing file is truncated and the bytes are written unchanged.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string rather than an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run_tool(const std::string& command_line) {
  gchar* out = nullptr;
  gint status = 0;
  // The exit status is collected but not checked, and standard error is not captured; a tool that
  // ran but printed nothing also gives "".
  if (!g_spawn_command_line_sync(command_line.c_str(), &out, nullptr, &status, nullptr)) return "";
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

std::string quoted(const fs::path& path) {
  // g_shell_quote wraps the path in single quotes, so spaces and shell characters in temporary
  // paths survive run_tool's parsing.
  gchar* q = g_shell_quote(path.c_str());
  std::string text = q;
  g_free(q);
  return text;
}

fs::path settings_file() { return xdg_data_home() / "cz.brivane.viewer" / "settings.json"; }
fs::path window_state_file() {
  return xdg_config_home() / "cz.brivane.viewer" / ".window-state.json";
}

Harness::Harness(std::vector<std::string> args, Options options) {
  // argv is rebuilt with a fixed program name first and a terminating null, the layout a C main
  // receives.
  std::vector<std::string> argv_text{"brivane"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  brivane_host::set_program_args(static_cast<int>(argv_text.size()), argv.data());

  shell::AppBuilder builder = brivane_host::assemble_builder();
  builder.add_plugin(recorder_plugin());
  if (options.adjust_builder) options.adjust_builder(builder);
  // The compiled context is built on a named thread with the host's stack size and joined here; an
  // empty join result is reported as a panic of the body.
  auto thread = shell::spawn_named_thread<shell::CompiledAppContext>(
      "context-build", brivane_host::kContextThreadStack,
      [] { return brivane_host::context_thread_body(brivane_host::embedded_asset_table()); });
  if (!thread) throw std::runtime_error(thread.error());
  auto context = thread->join();
  if (!context) throw std::runtime_error("building the context panicked");
  auto app = shell::build_app(std::move(builder), std::move(*context));
  if (!app) throw std::runtime_error(app.error());
  app_ = std::move(app).value();
  shell::start_app(*app_);

  // Ready means the window named "main" exists and its web view has finished loading; both are
  // rechecked after each main-loop event.
  bool ready =
      wait_until([&] { return app_->window("main") && !webkit_web_view_is_loading(webview()); },
                 options.ready_timeout);
  if (!ready) throw std::runtime_error("the page did not load");
  // Loading done does not mean the page script has run, so the bridge object and a complete
  // document are awaited separately.
  if (!wait_js("window.hostBridge && document.readyState === 'complete'", options.ready_timeout))
    throw std::runtime_error("the page did not start");
  if (options.wait_for_content &&
      !wait_js("document.getElementById('content') && "
               "document.getElementById('content').childNodes.length > 0",
               options.ready_timeout))
    throw std::runtime_error("the page showed nothing");
  // Focus goes to the web view so the synthetic key events that key() sends to the toplevel reach
  // the page.
  gtk_widget_grab_focus(GTK_WIDGET(webview()));
}

Harness::~Harness() {
  // shut_down_ keeps shutdown to a single call; afterwards the main context is drained without
  // blocking, so sources queued during teardown run now instead of during the next test's app.
  if (!shut_down_) {
    shell::shutdown_app(*app_);
    shut_down_ = true;
  }
  app_.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

shell::WebviewWindow& Harness::window() {
  auto w = app_->window("main");
  if (!w) throw std::runtime_error("the window \"main\" is gone");
  return *w;
}

bool Harness::exited() const { return app_->exit_requested(); }

// Each pass dispatches at most one pending source and sleeps 1 ms only when nothing is pending, so
// pred is rechecked after every event. At the deadline pred gets one last check, so a condition
// that became true just then still counts.
bool Harness::wait_until(const std::function<bool()>& pred, double timeout_s) {
  auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (!pred()) {
    if (Clock::now() > end) return pred();
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

void Harness::settle(double quiet_s) {
  auto quiet = std::chrono::duration<double>(quiet_s);
  auto end = Clock::now() + std::chrono::seconds(5);
  auto last = Clock::now();
  // last moves forward whenever an iteration dispatched something; the loop ends after quiet_s
  // with no dispatch, or after five seconds overall. With quiet_s 0.1 and an event every 50 ms
  // only the five-second cap ends it.
  while (Clock::now() < end && Clock::now() - last < quiet) {
    if (g_main_context_iteration(nullptr, FALSE))
      last = Clock::now();
    else
      g_usleep(1000);
  }
}

void Harness::pump(double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  // The predicate becomes true only after the pause; the extra second keeps wait_until's own
  // deadline from ending it first.
  wait_until([&] { return Clock::now() > end; }, seconds + 1);
}

namespace {
// Result of one script call, filled by on_eval_done: text holds the value's JSON when ok is true,
// otherwise the error message.
struct EvalState {
  bool done = false;
  bool ok = false;
  std::string text;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<EvalState*>(data);
  GError* raw = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
  shell::GErrorPtr error(raw);
  if (!value) {
    // A failure without a GError still gives a message, so eval's exception never has empty text.
    state->text = error ? error->message : "evaluation failed";
  } else {
    shell::GObjectPtr<JSCValue> owned = shell::adopt(value);
    // A body without return yields undefined, which has no JSON form, so it reads as null; a
    // failed JSON conversion falls back to null too.
    if (jsc_value_is_undefined(value)) {
      state->text = "null";
    } else {
      shell::GCharPtr json(jsc_value_to_json(value, 0));
      state->text = json ? json.get() : "null";
    }
    state->ok = true;
  }
  state->done = true;
}
}  // namespace

Json Harness::eval(const std::string& body, double timeout_s) {
  auto state = std::make_shared<EvalState>();
  // The state outlives a time-out: the callback may still come later.
  auto* raw_state = new std::shared_ptr<EvalState>(state);
  // The body runs as an async function with no arguments, world or cancellable; -1 means the
  // string is NUL-terminated.
  webkit_web_view_call_async_javascript_function(
      webview(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer d) {
        auto* holder = static_cast<std::shared_ptr<EvalState>*>(d);
        on_eval_done(s, r, holder->get());
        delete holder;
      },
      raw_state);
  // The time-out message carries at most the first 200 characters of the body.
  if (!wait_until([&] { return state->done; }, timeout_s))
    throw std::runtime_error("script timed out: " + body.substr(0, 200));
  if (!state->ok) throw std::runtime_error("script failed: " + state->text);
  // The JSON text is parsed only after success, so a page error and a time-out both surface as
  // std::runtime_error.
  return Json::parse(state->text);
}

bool Harness::wait_js(const std::string& expression, double timeout_s) {
  auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    try {
      // !!(...) turns any truthy value into true. An eval that throws (page not ready, script
      // error, its own 10 s limit) counts as not yet, and polling repeats every 20 ms, so one slow
      // eval can overrun timeout_s by up to 10 s.
      if (eval("return !!(" + expression + ");", 10).get<bool>()) return true;
    } catch (const std::runtime_error&) {
    }
    if (Clock::now() > end) return false;
    pump(0.02);
  }
}

std::vector<std::string> Harness::console_errors() {
  // The name matches the property the recorder script defines; before that script ran the list
  // reads as empty.
  Json list = eval(std::string("return window.") + kConsoleRecorder + " || [];");
  return list.get<std::vector<std::string>>();
}

namespace {

// Gives the default seat's keyboard, and through `pointer` when non-null its pointer, since GTK
// routes synthetic events by their device.
GdkDevice* keyboard_device(GdkDevice** pointer) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (pointer) *pointer = gdk_seat_get_pointer(seat);
  return gdk_seat_get_keyboard(seat);
}

}  // namespace

void Harness::key(guint keyval, GdkModifierType modifiers) {
  key_to(GTK_WIDGET(gtk_window()), keyval, modifiers);
}

void Harness::key_to(GtkWidget* toplevel, guint keyval, GdkModifierType modifiers) {
  GdkWindow* found = gtk_widget_get_window(toplevel);
  if (!found) throw std::runtime_error("the window to type into is not shown");
  // The press may close a dialog; the release still needs a live window.
  shell::GObjectPtr<GdkWindow> gdk_window = shell::retain(found);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  guint16 keycode = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                        keyval, &keys, &n_keys) &&
      n_keys > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  // Press always comes before release, each dispatched synchronously through GTK's main event
  // handler.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Each event takes its own window reference, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(gdk_window.get()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, keyboard_device(nullptr));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  pump(0.02);
}

void Harness::type_text_to(GtkWidget* toplevel, const std::string& text) {
  // The text is walked one code point at a time: "é" is two bytes but one keyval and one
  // press-release pair.
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    key_to(toplevel, gdk_unicode_to_keyval(g_utf8_get_char(p)));
  }
}

void Harness::type_text(const std::string& text) {
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    key(gdk_unicode_to_keyval(g_utf8_get_char(p)));
  }
}

// x and y are in the web view's window; the root coordinates come from the same point truncated to
// whole pixels.
void Harness::send_button(GdkEventType type, double x, double y, guint button,
                          GdkModifierType mods) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(webview()));
  GdkEvent* event = gdk_event_new(type);
  GdkDevice* pointer = nullptr;
  keyboard_device(&pointer);
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(target, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  // Motion and button events share these fields.
  auto place = [&](auto& e) {
    e.window = GDK_WINDOW(g_object_ref(target));
    e.send_event = TRUE;
    e.time = GDK_CURRENT_TIME;
    e.x = x;
    e.y = y;
    e.state = mods;
    e.x_root = root_x;
    e.y_root = root_y;
  };
  // Motion events have no button number; only press and release events set it.
  if (type == GDK_MOTION_NOTIFY) {
    place(event->motion);
  } else {
    place(event->button);
    event->button.button = button;
  }
  gdk_event_set_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
  pump(0.01);
}

void Harness::mouse_down(double x, double y, guint button) {
  send_button(GDK_BUTTON_PRESS, x, y, button, GdkModifierType(0));
}
void Harness::mouse_move(double x, double y) {
  // Motion and release carry the button-1 mask, as while the left button is held during a drag.
  send_button(GDK_MOTION_NOTIFY, x, y, 0, GDK_BUTTON1_MASK);
}
void Harness::mouse_up(double x, double y, guint button) {
  send_button(GDK_BUTTON_RELEASE, x, y, button, GDK_BUTTON1_MASK);
}

void Harness::click(double x, double y, guint button, GdkModifierType modifiers) {
  // A motion first puts the pointer over the target. The release reports button 1 as held only
  // when button is 1: click(10, 20) sends motion and press with no mask and a release with
  // GDK_BUTTON1_MASK.
  send_button(GDK_MOTION_NOTIFY, x, y, 0, modifiers);
  send_button(GDK_BUTTON_PRESS, x, y, button, modifiers);
  send_button(GDK_BUTTON_RELEASE, x, y, button,
              GdkModifierType(modifiers | (button == 1 ? GDK_BUTTON1_MASK : 0)));
}

void Harness::click_element(const std::string& selector, GdkModifierType modifiers) {
  // The selector is embedded as a JSON string literal, so quotes in it stay intact; the element is
  // scrolled to the centre first and the click lands on its bounding box's centre.
  Json box = eval("const e = document.querySelector(" + Json(selector).dump() +
                  "); if (!e) throw new Error('no element ' + " + Json(selector).dump() +
                  "); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                  " return [r.left + r.width / 2, r.top + r.height / 2];");
  // The pause lets the scroll take effect before the click is sent.
  pump(0.05);
  click(box[0].get<double>(), box[1].get<double>(), 1, modifiers);
}

namespace {

// Walks a menu shell depth first, appending "---" for separators, {title, items} for items with a
// submenu and the label for plain items, e.g. [{"title":"File","items":["Open","---","Quit"]}].
// Only plain items can match id; a later match overwrites an earlier one.
void collect_items(GtkWidget* menu_shell, Json& out, const std::string& id, GtkWidget** found) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.push_back("---");
      continue;
    }
    if (!GTK_IS_MENU_ITEM(item)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    if (sub) {
      Json entry = {{"title", label ? label : ""}, {"items", Json::array()}};
      collect_items(sub, entry["items"], id, found);
      out.push_back(entry);
    } else {
      out.push_back(label ? label : "");
      if (found && !id.empty() && id == gtk_widget_get_name(item)) *found = item;
    }
  }
  g_list_free(children);
}

}  // namespace

Json Harness::menu_structure() {
  Json out = Json::array();
  // A window without a menu bar gives an empty array.
  if (GtkWidget* bar = window().menu_bar()) collect_items(bar, out, "", nullptr);
  return out;
}

bool Harness::activate_menu_item(const std::string& id) {
  GtkWidget* bar = window().menu_bar();
  if (!bar) return false;
  Json ignored = Json::array();
  GtkWidget* found = nullptr;
  // The label list is built only because collect_items needs somewhere to write; the search is
  // what matters here.
  collect_items(bar, ignored, id, &found);
  if (!found) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(found));
  pump(0.01);
  return true;
}

namespace {

// A point of `widget` on the screen.
GdkPoint screen_point(GtkWidget* widget, int x, int y) {
  // The point goes through the toplevel's coordinates, then the toplevel GDK window's origin on
  // the screen.
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = 0, ty = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + tx, oy + ty};
}

// Filled by the source's drag signals; drag_onto_view reads begun, ended and failed to decide how
// the drag went.
struct DragSourceState {
  DragOffer offer;
  bool begun = false;
  bool ended = false;
  bool failed = false;
};

// GTK passes these back as info in drag-data-get, telling which target the receiver asked for.
enum DragTargetInfo : guint { kUriListTarget = 1, kTextTarget = 2 };

void provide_drag_data(const DragOffer& offer, GtkSelectionData* data, guint info) {
  if (info == kUriListTarget) {
    // The strings are copied because the list needs non-const pointers; it ends with a null as
    // gtk_selection_data_set_uris requires.
    std::vector<std::string> uris = offer.uris;
    std::vector<gchar*> list;
    for (std::string& uri : uris) list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else {
    // Any target other than the URI list is answered with the offer's text.
    gtk_selection_data_set_text(data, offer.text.c_str(), -1);
  }
}

}  // namespace

// xdotool sends its input while this process keeps running its main loop, so
// that both ends of a drag answer each other as they would for a user.
void Harness::run_xdotool(const std::vector<std::string>& args, double timeout_s) {
  std::vector<std::string> argv_text{"xdotool"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<gchar*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* raw = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                     &pid, &raw)) {
    shell::GErrorPtr error(raw);
    throw std::runtime_error(std::string("cannot run xdotool: ") + error->message);
  }
  // The flag is shared with the child watch through a heap shared_ptr freed by its destroy notify,
  // so a time-out here leaves it valid for a later exit.
  auto done = std::make_shared<bool>(false);
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint, gpointer data) {
        // The child is spawned with DO_NOT_REAP_CHILD, so the watch reaps it and its pid is closed
        // here.
        g_spawn_close_pid(child);
        **static_cast<std::shared_ptr<bool>*>(data) = true;
      },
      new std::shared_ptr<bool>(done),
      [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  if (!wait_until([&] { return *done; }, timeout_s))
    throw std::runtime_error("xdotool did not finish");
  // The pause lets events caused by xdotool's input reach their handlers.
  pump(0.05);
}

DragOutcome Harness::drag_onto_view(const DragOffer& offer, const std::vector<GdkPoint>& points,
                                    bool drop, const std::function<void(size_t)>& at_point) {
  // The signal handlers keep s as a raw pointer, so each path out destroys the source window
  // before state is freed.
  auto state = std::make_unique<DragSourceState>();
  state->offer = offer;
  // The source window stands beside the viewer's, as a file manager's would.
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  GdkPoint corner = screen_point(GTK_WIDGET(gtk_window()), 0, 0);
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(source), "e2e drag source");
  gtk_window_set_default_size(GTK_WINDOW(source), 160, 120);
  // The source sits 40 pixels right of the viewer window's right edge and 40 pixels below its top.
  gtk_window_move(GTK_WINDOW(source), corner.x + width + 40, corner.y + 40);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(source), area);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  // Only non-empty parts of the offer become targets, so an offer with neither uris nor text has
  // no targets.
  if (!offer.uris.empty()) gtk_target_list_add_uri_targets(targets, kUriListTarget);
  if (!offer.text.empty()) gtk_target_list_add_text_targets(targets, kTextTarget);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);
  DragSourceState* s = state.get();
  shell::connect_signal<void(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint)>(
      area, "drag-data-get",
      [s](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint) {
        provide_drag_data(s->offer, data, info);
      });
  shell::connect_signal<void(GtkWidget*, GdkDragContext*)>(
      area, "drag-begin", [s](GtkWidget*, GdkDragContext*) { s->begun = true; });
  shell::connect_signal<void(GtkWidget*, GdkDragContext*)>(
      area, "drag-end", [s](GtkWidget*, GdkDragContext*) { s->ended = true; });
  // GTK tells the source only of a failed drop; a drag that ends without one
  // was taken.
  shell::connect_signal<gboolean(GtkWidget*, GdkDragContext*, GtkDragResult)>(
      area, "drag-failed", [s](GtkWidget*, GdkDragContext*, GtkDragResult) -> gboolean {
        s->failed = true;
        return FALSE;
      });
  gtk_widget_show_all(source);
  // Pointer moves are sent only after the source is mapped, otherwise the first point could miss
  // it.
  wait_until([&] { return gtk_widget_get_mapped(area); });
  pump(0.2);

  // One step at a time, each handled here before the next: the source only
  // reports the pointer's latest place, so a busy machine would otherwise skip
  // the points in between.
  GdkPoint start = screen_point(area, 80, 60);
  auto move = [&](GdkPoint p) {
    run_xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}, 10);
    settle();
  };
  move(start);
  run_xdotool({"mousedown", "1"}, 10);
  settle();
  // Past GTK's drag threshold: the drag begins inside the source.
  move({start.x - 20, start.y});
  // If no drag starts within ten seconds the button is released and the source removed, so no
  // pressed button stays behind for later tests.
  if (!wait_until([&] { return state->begun; }, 10)) {
    run_xdotool({"mouseup", "1"}, 10);
    gtk_widget_destroy(source);
    throw std::runtime_error("the drag did not begin");
  }
  for (size_t i = 0; i < points.size(); ++i) {
    // Each point is converted from web-view to screen coordinates before the pointer moves there.
    move(screen_point(GTK_WIDGET(webview()), points[i].x, points[i].y));
    if (at_point) at_point(i);
  }
  // Returning to the start point moves the drag off the view, so releasing there leaves the view
  // without a drop.
  if (!drop) move(start);
  run_xdotool({"mouseup", "1"}, 10);
  wait_until([&] { return state->ended; }, 10);
  // Accepted means ended without drag-failed: ended with failed set gives {true, false}, and a
  // drag that never ended within ten seconds gives {false, false}.
  DragOutcome outcome{state->ended, state->ended && !state->failed};
  gtk_widget_destroy(source);
  pump(0.1);
  return outcome;
}

void Harness::real_keys(const std::string& keys) {
  // The window is focused and the display synced before xdotool types, so the keys reach this
  // window.
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(gtk_window())), GDK_CURRENT_TIME);
  gdk_display_sync(gdk_display_get_default());
  pump(0.1);
  run_xdotool({"key", "--delay", "50", keys}, 10);
}

void Harness::real_click(GtkWidget* widget, int x, int y) {
  GdkPoint p = screen_point(widget, x, y);
  // The pause between moving and clicking gives the application time to take in the pointer's new
  // place.
  run_xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y), "sleep", "0.1", "click", "1"},
              10);
}

void Harness::close_window() {
  // A delete event is what the window manager's close button sends, so the application's own close
  // handling runs.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(gtk_window()))));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  pump(0.01);
}

namespace {
void remove_root() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing during exit.
  if (!g_root.empty()) fs::remove_all(g_root, ec);
}
}  // namespace

void init_process_environment() {
  // With no root nothing else can work, so a failed mkdtemp aborts the process.
  std::string templ = (fs::temp_directory_path() / "brivane-e2e-XXXXXX").string();
  if (!mkdtemp(templ.data())) std::abort();
  g_root = templ;
  fs::create_directories(xdg_data_home());
  fs::create_directories(xdg_config_home());
  // These are set before GTK or GLib start, since GLib reads the XDG variables on first use.
  setenv("XDG_DATA_HOME", xdg_data_home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", xdg_config_home().c_str(), 1);
  // Only the cache path is set; the folder itself is not created here.
  setenv("XDG_CACHE_HOME", (g_root / "cache").c_str(), 1);
  // No accessibility bus in the test sandbox.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  // No session bus for dconf: GTK's dialogs keep their preferences in memory.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  // The libraries under us (fontconfig, JavaScriptCore) keep allocations until
  // exit; executables started by a test inherit this too.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
  // Removes the whole root, and every folder make_temp_dir made beneath it, at process exit.
  std::atexit(remove_root);
}

}  // namespace e2e
