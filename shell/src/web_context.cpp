#include "web_context.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <optional>
#include <string>

#include "app_internals.h"
#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/main_loop.h"
#include "shell/permissions.h"
#include "shell/signal.h"
#include "shell/webview_window.h"

namespace shell {
namespace {

// One application per process: the scheme handlers are registered once on the
// default web context and find the application through this pointer.
App* g_app = nullptr;
bool g_schemes_registered = false;

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// A GBytes over `data`'s own storage, which goes with the last reference.
template <class Container>
GBytesPtr bytes_taking(Container data) {
  auto* held = new Container(std::move(data));
  return GBytesPtr(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<Container*>(p); }, held));
}

void finish_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime) {
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_app_asset(WebKitURISchemeRequest* request) {
  if (!g_app) return finish_not_found(request, "no application");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = resolve_app_asset(*g_app->context().assets, path ? path : "");
  if (!served) return finish_not_found(request, fmt::format("no asset for {}", path ? path : ""));
  GBytesPtr bytes = bytes_taking(std::move(served->bytes));
  std::string mime = served->mime_type;
  if (mime.starts_with("text/")) mime += "; charset=utf-8";
  finish_bytes(request, bytes.get(), mime.c_str());
}

bool in_scope(const std::vector<std::string>& scope, const std::string& path) {
  for (const std::string& pattern : scope) {
    if (GlobPattern(pattern).matches(path)) return true;
  }
  return false;
}

void serve_local_file(WebKitURISchemeRequest* request) {
  if (!g_app) return finish_not_found(request, "no application");
  // asset://localhost/<percent-encoded full path>
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kAssetScheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return finish_not_found(request, "malformed local-file URL");
  std::string encoded = uri.substr(prefix.size());
  if (auto q = encoded.find_first_of("?#"); q != std::string::npos) encoded.resize(q);
  GCharPtr decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
  if (!decoded) return finish_not_found(request, "malformed local-file URL");
  std::string path = decoded.get();
  if (!in_scope(g_app->context().config.security.asset_protocol.scope, path)) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                "path not allowed on the configured scope: %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GObjectPtr<GFile> file = adopt(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  GObjectPtr<GFileInfo> info = adopt(g_file_query_info(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, &raw));
  GErrorPtr error(raw);
  if (!info) return webkit_uri_scheme_request_finish_error(request, error.get());
  if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR)
    return finish_not_found(request, "not a regular file");
  raw = nullptr;
  GObjectPtr<GFileInputStream> stream = adopt(g_file_read(file.get(), nullptr, &raw));
  error.reset(raw);
  if (!stream) return webkit_uri_scheme_request_finish_error(request, error.get());
  gboolean uncertain = FALSE;
  GCharPtr type(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
  GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(
      G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get())));
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              mime ? mime.get() : "application/octet-stream");
  // Readable by the application's own page only.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, const char* what) noexcept {
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", what));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Serving runs inside WebKit's C callback: nothing may unwind into it, and a
// request that fails is answered with an error response rather than left
// hanging. A server finishes its request as its very last step, with C calls
// only, so whatever it throws comes before the request is finished.
template <void (*Serve)(WebKitURISchemeRequest*)>
void serve_guarded(WebKitURISchemeRequest* request, gpointer) {
  try {
    Serve(request);
  } catch (const std::exception& e) {
    fail_request(request, e.what());
  } catch (...) {
    fail_request(request, "the request could not be served");
  }
}

struct BridgeBinding {
  App* app;
  std::weak_ptr<WebviewWindow> window;
  std::string label;
  // Handed to the top document's bridge script only: a message without it
  // comes from some other frame and is judged as a remote document's.
  std::string token;
};

// Answers go back as one text in one of two forms the core bridge script
// unwraps:
//   "S" + text       the command answered this text (a file's content: no
//                    escaping here and no JSON parse in the page);
//   "J" + envelope   a JSON envelope {"ok": true, "value": …} or {"ok": false,
//                    "error": …}: every other answer, so a rejection value
//                    reaches the page exactly as the host gave it.
// The text is handed over with its length, so NUL characters stay in it.
// The answer is built in the calling message's own context, kept alive until
// then: a value from a second JavaScript VM crashes WebKit's serializer once
// answers reach about a megabyte.
void return_envelope(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                     const Json& value) {
  std::string text;
  const std::string* answered =
      ok && value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  if (answered && g_utf8_validate_len(answered->data(), answered->size(), nullptr)) {
    text.reserve(answered->size() + 1);
    text.push_back('S');
    text.append(*answered);
  } else {
    // Also a text that is not UTF-8: the envelope replaces what is not.
    Json envelope =
        ok ? Json{{"ok", true}, {"value", value}} : Json{{"ok", false}, {"error", value}};
    text = "J" + envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  GBytesPtr bytes = bytes_taking(std::move(text));
  GObjectPtr<JSCValue> answer = adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
  webkit_script_message_reply_return_value(reply, answer.get());
}

using ScriptReplyPtr = OwnedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Holds the page's reply handle and the message's context; released on the
// main thread whatever thread drops the last reference.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(retain(c)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ScriptReplyPtr reply;
  GObjectPtr<JSCContext> context;
  ~PendingReply() {
    if (on_main_thread()) return;
    // The posted work owns both; it is freed on the main thread, or here when
    // the loop has already ended.
    auto handles = std::make_shared<std::pair<ScriptReplyPtr, GObjectPtr<JSCContext>>>(
        std::move(reply), std::move(context));
    post_to_main([handles = std::move(handles)] {});
  }
};

// The answer for a message that failed before it became a request (no memory
// to read it): a constant envelope, built without anything that can throw.
void return_untaken(WebKitScriptMessageReply* reply, JSCContext* context) {
  GObjectPtr<JSCValue> answer = adopt(jsc_value_new_string(
      context, "J{\"ok\":false,\"error\":\"the host could not take the request\"}"));
  webkit_script_message_reply_return_value(reply, answer.get());
}

// Every message is answered exactly once and nothing is thrown into WebKit:
// once the request's reply exists it answers (rejecting, when its last copy
// goes, what nobody answered); before that the answer goes back directly.
void on_ipc_message(const BridgeBinding& binding, JSCValue* value,
                    WebKitScriptMessageReply* reply) noexcept {
  JSCContext* context = jsc_value_get_context(value);
  std::optional<Reply> answer;
  try {
    auto pending = std::make_shared<PendingReply>(reply, context);
    GCharPtr text(jsc_value_to_json(value, 0));
    Json message = Json::parse(text ? text.get() : "null", nullptr, false);
    bool well_formed = message.is_object() && message.contains("cmd") && message["cmd"].is_string();
    CommandRequest request;
    if (well_formed) request.name = message["cmd"].get<std::string>();
    answer.emplace(
        [pending](bool ok, Json v) {
          return_envelope(pending->reply.get(), pending->context.get(), ok, v);
        },
        request.name);
    if (!well_formed) {
      answer->reject(Json("malformed command message"));
      return;
    }
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
      Bytes payload;
      payload.reserve(bytes->size());
      for (const Json& b : *bytes) payload.push_back(b.is_number() ? b.get<int>() & 0xff : 0);
      request.body = std::move(payload);
    } else if (auto args = message.find("args"); args != message.end()) {
      request.body = *args;
    }
    auto window = binding.window.lock();
    const char* uri =
        window && window->webview() ? webkit_web_view_get_uri(window->webview()) : nullptr;
    request.window = window;
    request.webview_label = binding.label;
    request.url = uri ? uri : "";
    request.reply = *answer;
    auto token = message.find("token");
    bool from_bridge = token != message.end() && token->is_string() && *token == binding.token;
    CommandOrigin origin{binding.label, binding.label, from_bridge && is_local_document(uri)};
    AppInternals::handle_page_request(*binding.app, std::move(request), origin);
  } catch (const std::exception& e) {
    if (!answer) return return_untaken(reply, context);
    try {
      answer->reject(Json(std::string(e.what())));
    } catch (...) {
      // The reply rejects once its last copy goes.
    }
  } catch (...) {
    if (!answer) return_untaken(reply, context);
  }
}

}  // namespace

bool is_local_document(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(kAppOrigin) + "/";
  return u.starts_with(origin);
}

Result<void> install_web_context(App& app) {
  if (g_app && g_app != &app) return make_error("an application is already running");
  g_app = &app;
  if (g_schemes_registered) return {};
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_guarded<serve_app_asset>,
                                         nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_guarded<serve_local_file>,
                                         nullptr, nullptr);
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  g_schemes_registered = true;
  return {};
}

void uninstall_web_context(App& app) {
  if (g_app == &app) g_app = nullptr;
}

void attach_page_bridge(App& app, WebviewWindow& window, WebKitUserContentManager* manager) {
  const CompiledAppContext& ctx = app.context();
  auto add_script = [manager](std::string_view source) {
    std::string text(source);
    OwnedPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
  };
  GCharPtr token(g_uuid_string_random());
  if (ctx.config.security.freeze_prototype) add_script("Object.freeze(Object.prototype);");
  if (ctx.config.global_bridge && ctx.bridge_scripts) {
    // The window's label and the page's token, taken (and removed) by the core
    // bridge script.
    add_script(fmt::format(
        "Object.defineProperty(window, '__hostBridgeWindow', {{value: {{label: {}, token: {}}}, "
        "configurable: true}});",
        Json(window.label()).dump(), Json(token.get()).dump()));
    for (std::string_view source : *ctx.bridge_scripts) add_script(source);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "hostIpc",
                                                                         nullptr);
  connect_signal<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      manager, "script-message-with-reply-received::hostIpc",
      [binding = BridgeBinding{&app, window.weak_from_this(), window.label(), token.get()}](
          WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
        // Handled, also when it failed: the message has had its one answer.
        on_ipc_message(binding, value, reply);
        return TRUE;
      });
}

}  // namespace shell
