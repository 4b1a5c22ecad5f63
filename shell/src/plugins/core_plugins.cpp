// The shell's own core services that pages use: their window and events.
#include <fmt/format.h>

#include "shell/app.h"
#include "shell/webview_window.h"

namespace shell {
namespace {

const Json& args_of(const CommandRequest& r) {
  static const Json empty = Json::object();
  const Json* a = std::get_if<Json>(&r.body);
  return a && a->is_object() ? *a : empty;
}

// The window a window command acts on: the one named by `label`, else the caller's.
std::shared_ptr<WebviewWindow> target_window(App& app, const CommandRequest& r) {
  const Json& a = args_of(r);
  if (auto it = a.find("label"); it != a.end() && it->is_string())
    return app.window(it->get<std::string>());
  return r.window;
}

template <class Fn>
PluginCommand window_command(Fn fn) {
  return [fn](App& app, CommandRequest r) {
    auto window = target_window(app, r);
    if (!window || !window->alive()) {
      r.reply.reject(Json("window not found"));
      return;
    }
    fn(*window, r);
  };
}

Result<std::string> string_value(const CommandRequest& r, const char* command) {
  return command_text_arg(r, command, "value");
}

}  // namespace

Plugin window_core_plugin() {
  Plugin p;
  p.name = "window";
  p.commands["set_title"] = window_command([](WebviewWindow& w, const CommandRequest& r) {
    auto title = string_value(r, "set_title");
    if (!title) return (void)r.reply.reject(Json(title.error()));
    w.set_title(*title);
    r.reply.resolve(nullptr);
  });
  p.commands["title"] = window_command([](WebviewWindow& w, const CommandRequest& r) {
    const char* t = gtk_window_get_title(w.gtk_window());
    r.reply.resolve(Json(t ? t : ""));
  });
  p.commands["set_theme"] = window_command([](WebviewWindow& w, const CommandRequest& r) {
    const Json& a = args_of(r);
    auto it = a.find("value");
    if (it == a.end() || it->is_null()) {
      w.set_theme("");
    } else if (it->is_string() && (*it == "dark" || *it == "light")) {
      w.set_theme(it->get<std::string>());
    } else {
      return (void)r.reply.reject(Json(fmt::format(
          "invalid args `value` for command `set_theme`: unknown variant {}, expected `light` or "
          "`dark`",
          it->dump())));
    }
    r.reply.resolve(nullptr);
  });
  p.commands["theme"] = window_command(
      [](WebviewWindow& w, const CommandRequest& r) { r.reply.resolve(Json(w.theme())); });
  p.commands["close"] = window_command([](WebviewWindow& w, const CommandRequest& r) {
    r.reply.resolve(nullptr);
    w.close();
  });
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
  p.commands["listen"] = [](App& app, CommandRequest r) {
    const Json& a = args_of(r);
    auto event = command_text_arg(r, "listen", "event");
    if (!event) return (void)r.reply.reject(Json(event.error()));
    auto handler = a.find("handler");
    if (handler == a.end() || !handler->is_number_unsigned())
      return (void)r.reply.reject(
          Json("invalid args `handler` for command `listen`: expected a listener id"));
    std::uint64_t id = handler->get<std::uint64_t>();
    app.register_page_listener(r.window ? r.window->label() : r.webview_label, *event, id);
    r.reply.resolve(id);
  };
  p.commands["unlisten"] = [](App& app, CommandRequest r) {
    const Json& a = args_of(r);
    auto event = command_text_arg(r, "unlisten", "event");
    if (!event) return (void)r.reply.reject(Json(event.error()));
    auto id = a.find("eventId");
    if (id == a.end() || !id->is_number_unsigned())
      return (void)r.reply.reject(
          Json("invalid args `eventId` for command `unlisten`: expected a listener id"));
    app.unregister_page_listener(r.window ? r.window->label() : r.webview_label, *event,
                                 id->get<std::uint64_t>());
    r.reply.resolve(nullptr);
  };
  p.commands["emit"] = [](App& app, CommandRequest r) {
    auto event = command_text_arg(r, "emit", "event");
    if (!event) return (void)r.reply.reject(Json(event.error()));
    const Json& a = args_of(r);
    Json payload = a.contains("payload") ? a["payload"] : Json(nullptr);
    reply_done_or_error(r.reply, app.emit_to_all(*event, payload));
  };
  // The target is a window's label.
  p.commands["emit_to"] = [](App& app, CommandRequest r) {
    auto target = command_text_arg(r, "emit_to", "target");
    if (!target) return (void)r.reply.reject(Json(target.error()));
    auto event = command_text_arg(r, "emit_to", "event");
    if (!event) return (void)r.reply.reject(Json(event.error()));
    const Json& a = args_of(r);
    Json payload = a.contains("payload") ? a["payload"] : Json(nullptr);
    reply_done_or_error(r.reply, app.emit_to(*target, *event, payload));
  };
  return p;
}

}  // namespace shell
