// The link opener: "plugin:opener|open_url" hands a URL within the opener's
// granted URL scope to the system's default application for its scheme.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/permissions.h"
#include "shell/plugins.h"

namespace shell {

Plugin opener_plugin() {
  Plugin plugin;
  plugin.name = "opener";
  plugin.commands["open_url"] = [](App& app, CommandRequest request) {
    auto url = command_text_arg(request, "open_url", "url");
    if (!url) return reply_result(request.reply, make_error(url.error()));
    const auto& authority = app.context().permissions;
    if (!authority || !authority->url_in_global_scope("opener", *url)) {
      return reply_result(request.reply,
                          make_error("Not allowed to open url " + *url +
                                     ": it is outside the URL scope granted to the opener"));
    }
    // Launching may wait on the session bus; the page's answer follows the launch.
    struct Launch {
      Reply reply;
      std::string url;
    };
    g_app_info_launch_default_for_uri_async(
        url->c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
          GError* raw = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
            launch->reply.resolve(nullptr);
            return;
          }
          GErrorPtr error(raw);
          launch->reply.reject(Json("Failed to open url " + launch->url + ": " + error->message));
        },
        new Launch{request.reply, *url});
  };
  return plugin;
}

}  // namespace shell
