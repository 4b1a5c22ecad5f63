// Argument readers shared by the shell services' commands. Errors read
// "invalid args `{key}` for command `{command}`: {reason}", as for own commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shell/command.h"
#include "shell/result.h"

namespace shell::plugin_args {

// Builds the shared message shape: command "load", key "path" and reason "bad" give "invalid args
// `path` for command `load`: bad".
inline Error invalid(std::string_view command, std::string_view key, const std::string& reason) {
  return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: " + reason);
}

// The value under `key`, or null when the key is absent and `required` is false.
inline Result<Json> value(const CommandRequest& request, std::string_view command,
                          std::string_view key, bool required = true) {
  // A binary payload has no keys, so any key lookup on it is an error, even for an optional key.
  if (std::holds_alternative<Bytes>(request.body)) {
    return invalid(command, key,
                   "command " + std::string(command) + " expected a value for key " +
                       std::string(key) + " but the IPC call used a bytes payload");
  }
  const Json& args = std::get<Json>(request.body);
  auto it = args.is_object() ? args.find(key) : args.end();
  // A body that is not an object counts as missing every key.
  if (!args.is_object() || it == args.end()) {
    // An absent optional key reads as null, so callers cannot tell it from an explicit null.
    if (!required) return Json(nullptr);
    return invalid(command, key,
                   "command " + std::string(command) + " missing required key " + std::string(key));
  }
  return *it;
}

inline Result<std::uint64_t> resource_id(const CommandRequest& request, std::string_view command,
                                         std::string_view key = "rid") {
  auto v = value(request, command, key);
  if (!v) return make_error(v.error());
  // Accepts non-negative integers only: 7 passes, while -1, 1.5 and "7" are rejected.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    return invalid(command, key, "invalid type: " + json_unexpected_text(*v) + ", expected u32");
  }
  return v->get<std::uint64_t>();
}

inline Result<std::string> text(const CommandRequest& request, std::string_view command,
                                std::string_view key) {
  auto v = value(request, command, key);
  if (!v) return make_error(v.error());
  // No conversion is done: a number such as 5 is rejected rather than turned into "5".
  if (!v->is_string()) {
    return invalid(command, key,
                   "invalid type: " + json_unexpected_text(*v) + ", expected a string");
  }
  return v->get<std::string>();
}

}  // namespace shell::plugin_args
