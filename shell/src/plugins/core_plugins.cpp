// The shell's own core services that pages use: their window and events.
#include <fmt/format.h>

#include "shell/app.h"
#include "shell/webview_window.h"

namespace shell {
namespace {

// The window a window command acts on: the one named by a text `label`, else
// the caller's. A bytes body names no window and is refused.
Result<std::shared_ptr<WebviewWindow>> target_window(App& app, const CommandRequest& r,
                                                     std::string_view command) {
  // The label is optional. A non-string label, such as a number, is ignored and the caller's
  // window is used instead.
  auto label = command_arg(r, command, "label", false);
  if (!label) return make_error(label.error());
  // For an unknown label this may be null, which window_command turns into "window not found".
  if (label->is_string()) return app.window(label->get<std::string>());
  return r.window;
}

template <class Fn>
PluginCommand window_command(std::string_view command, Fn fn) {
  // Every wrapped handler receives a live window. A missing or dead target is rejected before fn
  // runs.
  return [command, fn](App& app, CommandRequest r) {
    auto window = target_window(app, r, command);
    // Argument errors go through reply_result and text_to_json_value, while a missing window is
    // rejected as a plain JSON string.
    if (!window) return reply_result(r.reply, make_error(window.error()));
    if (!*window || !(*window)->alive()) {
      r.reply.reject(Json("window not found"));
      return;
    }
    fn(**window, r);
  };
}

// The listener id under `key` of a request that also names its event.
Result<std::uint64_t> listener_id(const CommandRequest& r, std::string_view command,
                                  std::string_view key) {
  auto event = command_text_arg(r, command, "event");
  if (!event) return make_error(event.error());
  auto id = command_arg(r, command, key, false);
  // A missing id, a negative id, a float and a text all produce the same "expected a listener id"
  // error.
  if (!id || !id->is_number_unsigned())
    return command_arg_error(command, key, "expected a listener id");
  return id->get<std::uint64_t>();
}

}  // namespace

Plugin window_core_plugin() {
  Plugin p;
  p.name = "window";
  p.commands["set_title"] =
      window_command("set_title", [](WebviewWindow& w, const CommandRequest& r) {
        auto title = command_text_arg(r, "set_title", "value");
        // Here the error is rejected as a plain JSON string, not through text_to_json_value as
        // reply_result does.
        if (!title) return (void)r.reply.reject(Json(title.error()));
        w.set_title(*title);
        r.reply.resolve(nullptr);
      });
  p.commands["title"] = window_command("title", [](WebviewWindow& w, const CommandRequest& r) {
    // An untitled window has a null title, which is answered as "".
    const char* t = gtk_window_get_title(w.gtk_window());
    r.reply.resolve(Json(t ? t : ""));
  });
  p.commands["set_theme"] =
      window_command("set_theme", [](WebviewWindow& w, const CommandRequest& r) {
        // No value follows the system.
        auto value = command_arg(r, "set_theme", "value", false);
        if (!value) return reply_result(r.reply, make_error(value.error()));
        // An absent key also arrives here as null, through command_arg's optional lookup.
        if (value->is_null()) {
          w.set_theme("");
        } else if (value->is_string() && (*value == "dark" || *value == "light")) {
          w.set_theme(value->get<std::string>());
        } else {
          return reply_result(
              r.reply,
              command_arg_error(
                  "set_theme", "value",
                  fmt::format("unknown variant {}, expected `light` or `dark`", value->dump())));
        }
        r.reply.resolve(nullptr);
      });
  p.commands["theme"] = window_command(
      "theme", [](WebviewWindow& w, const CommandRequest& r) { r.reply.resolve(Json(w.theme())); });
  p.commands["close"] = window_command("close", [](WebviewWindow& w, const CommandRequest& r) {
    // The answer is only posted, so its sink runs later from the main loop, after close() has
    // returned.
    r.reply.resolve(nullptr);
    w.close();
  });
  // This command needs no target window, so it isn't wrapped, and it works even from a page
  // without a window.
  p.commands["get_all_windows"] = [](App& app, CommandRequest r) {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w->label());
    r.reply.resolve(labels);
  };
  return p;
}

Plugin event_core_plugin() {
  Plugin p;
  p.name = "event";
  // The page's bridge keeps its listeners; the host only checks the requests.
  p.commands["listen"] = [](App&, CommandRequest r) {
    // The host stores nothing and answers with the same id the page sent. For example,
    // {"event":"x","handler":7} resolves to 7.
    auto id = listener_id(r, "listen", "handler");
    if (!id) return reply_result(r.reply, make_error(id.error()));
    r.reply.resolve(*id);
  };
  p.commands["unlisten"] = [](App&, CommandRequest r) {
    // The id is validated under the key "eventId" but not looked up, since the host keeps no
    // listeners.
    auto id = listener_id(r, "unlisten", "eventId");
    if (!id) return reply_result(r.reply, make_error(id.error()));
    r.reply.resolve(nullptr);
  };
  p.commands["emit"] = [](App& app, CommandRequest r) {
    auto event = command_text_arg(r, "emit", "event");
    if (!event) return (void)r.reply.reject(Json(event.error()));
    // A missing payload is emitted as null.
    auto payload = command_arg(r, "emit", "payload", false);
    if (!payload) return (void)r.reply.reject(Json(payload.error()));
    // The Result of emit_to_all decides between resolve and reject, and an error goes through
    // text_to_json_value.
    reply_done_or_error(r.reply, app.emit_to_all(*event, *payload));
  };
  // The target is a window's label.
  p.commands["emit_to"] = [](App& app, CommandRequest r) {
    auto target = command_text_arg(r, "emit_to", "target");
    if (!target) return (void)r.reply.reject(Json(target.error()));
    auto event = command_text_arg(r, "emit_to", "event");
    if (!event) return (void)r.reply.reject(Json(event.error()));
    auto payload = command_arg(r, "emit_to", "payload", false);
    if (!payload) return (void)r.reply.reject(Json(payload.error()));
    // The target is used as given, and whether it names a known window is left to emit_to's
    // Result.
    reply_done_or_error(r.reply, app.emit_to(*target, *event, *payload));
  };
  return p;
}

}  // namespace shell
