// The store service: "plugin:store|…" commands over the stores of one application.
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>

#include "shell/app.h"
#include "shell/plugins.h"
#include "store.h"

namespace shell {
namespace {

using store::Store;
using store::StoreCollection;
using Delay = std::optional<std::chrono::milliseconds>;

// The delay used when options omit autoSave or set it to true.
constexpr std::chrono::milliseconds kDefaultAutoSave{100};

std::filesystem::path store_path(const App& app, const std::string& path) {
  std::filesystem::path p(path);
  // Relative paths live under the app data folder, so "settings.json" becomes that folder plus
  // settings.json; absolute paths are used as given.
  return p.is_absolute() ? p : app.app_data_dir() / p;
}

// `autoSave` is true (the default delay), false (no automatic saving) or a delay
// in milliseconds. Without options a store saves itself after the default delay.
Result<Delay> auto_save_option(const Json& options) {
  // No options gives 100 ms; {"autoSave": false} gives no automatic saving; {"autoSave": 250}
  // gives 250 ms; {"autoSave": -1} or {"autoSave": "yes"} is an error.
  if (options.is_null()) return Delay(kDefaultAutoSave);
  if (!options.is_object()) {
    return command_arg_error("load", "options",
                             "invalid type: " + json_unexpected_text(options) + ", expected a map");
  }
  auto it = options.find("autoSave");
  if (it == options.end() || it->is_null()) return Delay(kDefaultAutoSave);
  if (it->is_boolean()) return it->get<bool>() ? Delay(kDefaultAutoSave) : Delay();
  if (it->is_number() && it->get<double>() >= 0) {
    return Delay(std::chrono::milliseconds(it->get<std::uint64_t>()));
  }
  return command_arg_error("load", "options",
                           "invalid type: " + json_unexpected_text(*it) +
                               ", expected a boolean or a number of milliseconds for autoSave");
}

using StoreCommand = std::function<Result<Json>(Store&, const CommandRequest&)>;

// A command on a loaded store, named by the request's "rid".
PluginCommand on_store(std::shared_ptr<StoreCollection> stores, std::string command,
                       StoreCommand body) {
  // All commands share one collection through the shared_ptr captured here.
  return [stores = std::move(stores), command = std::move(command), body = std::move(body)](
             App&, CommandRequest request) {
    // Every store command needs a non-negative integer "rid" returned by a previous load.
    auto rid = command_unsigned_arg(request, command, "rid");
    if (!rid) return reply_result(request.reply, make_error(rid.error()));
    // The returned shared_ptr keeps the store alive while the body runs.
    auto store = stores->get(*rid);
    if (!store) {
      return reply_result(request.reply,
                          make_error("store resource id " + std::to_string(*rid) + " is invalid"));
    }
    // The body's value or error becomes the page's answer.
    reply_result(request.reply, body(*store, request));
  };
}

Result<std::string> key_arg(const CommandRequest& request, std::string_view command) {
  return command_text_arg(request, command, "key");
}

}  // namespace

Plugin store_plugin() {
  auto stores = std::make_shared<StoreCollection>();
  Plugin plugin;
  plugin.name = "store";

  plugin.commands["load"] = [stores](App& app, CommandRequest request) {
    auto path = command_text_arg(request, "load", "path");
    if (!path) return reply_result(request.reply, make_error(path.error()));
    auto options = command_arg(request, "load", "options", false);
    if (!options) return reply_result(request.reply, make_error(options.error()));
    auto delay = auto_save_option(*options);
    if (!delay) return reply_result(request.reply, make_error(delay.error()));
    // Loading a path already loaded returns its existing id and keeps that store's delay, so the
    // options only matter on the first load.
    auto rid = stores->load(store_path(app, *path), *delay);
    if (!rid) return reply_result(request.reply, make_error(rid.error()));
    request.reply.resolve(Json(*rid));
  };

  plugin.commands["get_store"] = [stores](App& app, CommandRequest request) {
    auto path = command_text_arg(request, "get_store", "path");
    if (!path) return reply_result(request.reply, make_error(path.error()));
    // Only looks up: a store not loaded yet answers null, and no file is read.
    auto rid = stores->find(store_path(app, *path));
    request.reply.resolve(rid ? Json(*rid) : Json(nullptr));
  };

  plugin.commands["get"] = on_store(stores, "get", [](Store& s, const CommandRequest& r) {
    auto key = key_arg(r, "get");
    if (!key) return Result<Json>(make_error(key.error()));
    auto value = s.get(*key);
    // Answers [value, found], so a key holding null ([null, true]) differs from a missing key
    // ([null, false]).
    return Result<Json>(Json::array({value ? *value : Json(nullptr), value.has_value()}));
  });

  plugin.commands["set"] = on_store(stores, "set", [](Store& s, const CommandRequest& r) {
    auto key = key_arg(r, "set");
    if (!key) return Result<Json>(make_error(key.error()));
    // "value" is required here, but a JSON null is accepted and stored as null.
    auto value = command_arg(r, "set", "value");
    if (!value) return Result<Json>(make_error(value.error()));
    s.set(*key, std::move(value).value());
    return Result<Json>(Json(nullptr));
  });

  plugin.commands["has"] = on_store(stores, "has", [](Store& s, const CommandRequest& r) {
    auto key = key_arg(r, "has");
    if (!key) return Result<Json>(make_error(key.error()));
    return Result<Json>(Json(s.has(*key)));
  });

  plugin.commands["delete"] = on_store(stores, "delete", [](Store& s, const CommandRequest& r) {
    auto key = key_arg(r, "delete");
    if (!key) return Result<Json>(make_error(key.error()));
    // Answers whether the key existed before the removal.
    return Result<Json>(Json(s.remove(*key)));
  });

  // The stores carry no defaults, so resetting one empties it as clearing does.
  for (const char* name : {"clear", "reset"}) {
    plugin.commands[name] = on_store(stores, name, [](Store& s, const CommandRequest&) {
      s.clear();
      return Result<Json>(Json(nullptr));
    });
  }

  plugin.commands["keys"] = on_store(stores, "keys", [](Store& s, const CommandRequest&) {
    Json keys = Json::array();
    // Each listing works on a copy taken under the store's lock, so the iteration itself holds no
    // lock.
    const Json snapshot = s.snapshot();
    for (const auto& [k, v] : snapshot.items()) keys.push_back(k);
    return Result<Json>(keys);
  });

  plugin.commands["values"] = on_store(stores, "values", [](Store& s, const CommandRequest&) {
    Json values = Json::array();
    const Json snapshot = s.snapshot();
    for (const auto& [k, v] : snapshot.items()) values.push_back(v);
    return Result<Json>(values);
  });

  plugin.commands["entries"] = on_store(stores, "entries", [](Store& s, const CommandRequest&) {
    Json entries = Json::array();
    const Json snapshot = s.snapshot();
    for (const auto& [k, v] : snapshot.items()) entries.push_back(Json::array({k, v}));
    return Result<Json>(entries);
  });

  plugin.commands["length"] = on_store(stores, "length", [](Store& s, const CommandRequest&) {
    // Counts top-level keys only.
    return Result<Json>(Json(s.snapshot().size()));
  });

  plugin.commands["reload"] = on_store(stores, "reload", [](Store& s, const CommandRequest&) {
    // Drops unsaved changes and reads the file again; a file that has gone missing empties the
    // store.
    auto r = s.reload();
    if (!r) return Result<Json>(make_error(r.error()));
    return Result<Json>(Json(nullptr));
  });

  plugin.commands["save"] = on_store(stores, "save", [](Store& s, const CommandRequest&) {
    // Writes now, even with no change pending.
    auto r = s.save();
    if (!r) return Result<Json>(make_error(r.error()));
    return Result<Json>(Json(nullptr));
  });

  // A change made just before the window closed is still waiting for its timer.
  plugin.on_exit = [stores](App&) {
    // Only stores with unwritten changes are written; a failure is logged, since at exit there is
    // no caller to answer.
    if (auto r = stores->flush_all(); !r) g_warning("%s", r.error().c_str());
  };
  return plugin;
}

}  // namespace shell
