// A page's request to the host and its one answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell {

class App;
class WebviewWindow;
struct PermissionEntry;

// The answer channel of one request. Copies share one state: the first settle
// wins, later ones are ignored. Any thread may settle; delivery to the page
// always happens on the main loop. When the last copy goes unsettled (a
// handler threw, or dropped the request), the request is rejected with
// "command {command} ended without an answer", so every request is answered.
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Reply() = default;
  // `command` is the request's command name, for the rejection text above.
  Reply(Sink sink, std::string command);

  // Resolve with a JSON value, or reject with one (for our commands: a string).
  // When the answer cannot be posted for want of memory, the request stays
  // open (for another answer, or the rejection above) and the error is thrown.
  bool resolve(Json value) const;
  bool reject(Json value) const;
  bool settled() const;

 private:
  struct State;
  bool settle(bool ok, Json value) const;
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;

struct CommandRequest {
  std::string name;
  // A JSON object of named arguments, or a raw byte payload.
  std::variant<Json, Bytes> body = Json::object();
  // The window whose page sent the request; null when the caller is not a window's page.
  std::shared_ptr<WebviewWindow> window;
  std::string webview_label;
  // URL of the calling document.
  std::string url;
  // Permission entries that admitted a plugin command (empty for own commands).
  std::vector<const PermissionEntry*> permissions;
  Reply reply;
};

// The JSON reader's name for a value of the wrong type, as in
// "invalid type: {}, expected a string".
std::string json_unexpected_text(const Json& value);

// The readers of a request's named arguments. Every failure reads
// "invalid args `{key}` for command `{command}`: {reason}"; a bytes body has no
// named arguments, so reading one from it fails with the bytes-payload reason.
Error command_arg_error(std::string_view command, std::string_view key, std::string_view reason);

// The value under `key`; null when it is absent and not `required`.
Result<Json> command_arg(const CommandRequest& request, std::string_view command,
                         std::string_view key, bool required = true);

// The string under `key`.
Result<std::string> command_text_arg(const CommandRequest& request, std::string_view command,
                                     std::string_view key);

// The non-negative integer under `key` (a resource id, a set of flags); its
// error names the type the page's scripts send, u32.
Result<std::uint64_t> command_unsigned_arg(const CommandRequest& request, std::string_view command,
                                           std::string_view key);

// The calling page's window, or the shell's text for a caller that is not a window's page.
Result<std::shared_ptr<WebviewWindow>> command_window_arg(const CommandRequest& request,
                                                          std::string_view command,
                                                          std::string_view parameter);

// Answer helpers. Rejections carry the error text as a JSON string.
void reply_optional_text(const Reply& reply, const std::optional<std::string>& text);
void reply_text_or_error(const Reply& reply, const Result<std::string>& result);
void reply_done_or_error(const Reply& reply, const Result<void>& result);
// Resolve with `body` parsed as JSON (raw answer), or reject with the text.
void reply_result(const Reply& reply, const Result<Json>& result);
inline Json text_to_json_value(const std::string& text) { return Json(text); }

// An own command handler: returns true when it takes the request (it then
// answers now or later), false to decline it so the shell answers
// "Command {} not found".
using CommandHandler = std::function<bool(CommandRequest)>;

// A plugin command: always takes the request.
using PluginCommand = std::function<void(App& app, CommandRequest request)>;

}  // namespace shell
