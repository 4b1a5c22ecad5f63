/*
 * Provides the answer channel for page commands, plus helpers that pull typed arguments out of a
 * request. A Reply is a copyable handle to one shared State. The first resolve or reject claims
 * the State, and its answer is posted to the main loop, where the sink runs. If every copy is
 * dropped unanswered, State's destructor posts a rejection instead. The argument helpers read keys
 * from a JSON-object body and build errors in one fixed wording, and the reply_* helpers map a
 * Result onto resolve or reject.
 */
#include "shell/command.h"

#include <fmt/format.h>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "shell/main_loop.h"

namespace shell {

struct Reply::State {
  State(Sink s, std::string c) : sink(std::move(s)), command(std::move(c)) {}
  // State can't be copied, so each request has exactly one sink, shared through Reply's
  // shared_ptr.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The last copy is gone, on whatever thread: a request nobody answered (its
  // handler threw, or let it go) is rejected, so the page's call never stays
  // pending. After the main loop has ended the rejection is dropped here.
  ~State() {
    // The sink is moved into the posted work. If post_to_main returns false because the loop has
    // ended, that work and its sink are destroyed without running.
    if (settled.load() || !sink) return;
    try {
      std::string text = fmt::format("command {} ended without an answer", command);
      post_to_main([sink = std::move(sink), text = std::move(text)] { sink(false, Json(text)); });
    } catch (...) {
      // Without memory nothing can be delivered; the page's call stays pending.
    }
  }
  // Set by the first successful claim in settle, so the destructor's rejection and any later
  // answers are suppressed.
  std::atomic<bool> settled{false};
  Sink sink;
  std::string command;
};

Reply::Reply(Sink sink, std::string command)
    : state_(std::make_shared<State>(std::move(sink), std::move(command))) {}

bool Reply::settle(bool ok, Json value) const {
  // The exchange claims the request atomically, so when two threads answer at once only one posts
  // and the other gets false.
  if (!state_ || state_->settled.exchange(true)) return false;
  try {
    // The posted work holds its own copy of state_, which keeps the sink alive until it runs on
    // the main thread. The result is post_to_main's, which is false once the loop has ended, even
    // though the request is then marked settled.
    return post_to_main([state = state_, ok, value = std::move(value)]() mutable {
      if (state->sink) state->sink(ok, std::move(value));
    });
  } catch (...) {
    // Nothing went out: the request is still open.
    state_->settled.store(false);
    throw;
  }
}

bool Reply::resolve(Json value) const { return settle(true, std::move(value)); }

bool Reply::reject(Json value) const { return settle(false, std::move(value)); }

// A Reply without a State reads as not settled.
bool Reply::settled() const { return state_ && state_->settled.load(); }

namespace {

// Shortest text that reads back as the same double, with ".0" for integral
// values, as the JSON reader prints floats in its messages.
std::string float_text(double v) {
  // NaN and the infinities are handled before fmt, so they read "NaN", "inf" and "-inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // For example, 3.0 formats as "3" and becomes "3.0", while 0.5 and 1e+20 already contain a
  // marker and are kept as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Names a JSON value's kind and value for "invalid type" messages. For example, -3 becomes
// "integer `-3`" and the text x becomes string "x", JSON-quoted. Arrays and objects give only
// their kind.
std::string json_unexpected_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + Json(value.get<std::string>()).dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

Error command_arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

Result<Json> command_arg(const CommandRequest& request, std::string_view command,
                         std::string_view key, bool required) {
  // A bytes body has no keys, so every lookup on it fails, even for optional keys.
  if (std::holds_alternative<Bytes>(request.body)) {
    return command_arg_error(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key));
  }
  const Json& args = std::get<Json>(request.body);
  // A body that isn't an object, such as an array or null, is treated as lacking every key.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    // An absent optional key arrives as JSON null, the same as an explicit null.
    if (!required) return Json(nullptr);
    return command_arg_error(command, key,
                             fmt::format("command {} missing required key {}", command, key));
  }
  return *it;
}

Result<std::string> command_text_arg(const CommandRequest& request, std::string_view command,
                                     std::string_view key) {
  auto value = command_arg(request, command, key);
  if (!value) return make_error(value.error());
  if (!value->is_string()) {
    return command_arg_error(
        command, key,
        fmt::format("invalid type: {}, expected a string", json_unexpected_text(*value)));
  }
  return value->get<std::string>();
}

Result<std::uint64_t> command_unsigned_arg(const CommandRequest& request, std::string_view command,
                                           std::string_view key) {
  auto value = command_arg(request, command, key);
  if (!value) return make_error(value.error());
  // Non-negative signed integers pass, while -1 and floats such as 2.0 are refused.
  if (!value->is_number_unsigned() &&
      !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    return command_arg_error(
        command, key, fmt::format("invalid type: {}, expected u32", json_unexpected_text(*value)));
  }
  return value->get<std::uint64_t>();
}

Result<std::shared_ptr<WebviewWindow>> command_window_arg(const CommandRequest& request,
                                                          std::string_view command,
                                                          std::string_view parameter) {
  // A request from a page that isn't a window's page carries no window, and the error names the
  // parameter.
  if (!request.window) {
    return command_arg_error(command, parameter, "the calling page is not the page of a window");
  }
  return request.window;
}

void reply_optional_text(const Reply& reply, const std::optional<std::string>& text) {
  // An absent text resolves to JSON null rather than rejecting.
  reply.resolve(text ? Json(*text) : Json(nullptr));
}

void reply_text_or_error(const Reply& reply, const Result<std::string>& result) {
  // A success is sent as a JSON string, and an error goes through text_to_json_value.
  if (result)
    reply.resolve(Json(result.value()));
  else
    reply.reject(text_to_json_value(result.error()));
}

void reply_done_or_error(const Reply& reply, const Result<void>& result) {
  if (result)
    reply.resolve(nullptr);
  else
    reply.reject(text_to_json_value(result.error()));
}

// The Json value is passed through unchanged on success.
void reply_result(const Reply& reply, const Result<Json>& result) {
  if (result)
    reply.resolve(result.value());
  else
    reply.reject(text_to_json_value(result.error()));
}

}  // namespace shell
