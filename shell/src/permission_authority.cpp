/*
 * Decides which permission entries admit a page command, and whether a URL lies in a plugin's
 * global scope, using GLib glob patterns. GlobPattern compiles its source once into a GPatternSpec
 * that all its copies share. PermissionAuthority compiles the URL patterns of each plugin's global
 * scope at construction. resolve then checks a command against the refused and granted tables, the
 * caller's local or remote context, and its window or webview label.
 */
#include <glib.h>

#include <string>
#include <utility>

#include "shell/panic.h"
#include "shell/permissions.h"

namespace shell {

struct GlobPattern::Compiled {
  explicit Compiled(const std::string& source) : spec(g_pattern_spec_new(source.c_str())) {}
  ~Compiled() {
    if (spec) g_pattern_spec_free(spec);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  GPatternSpec* spec;
};

GlobPattern::GlobPattern(std::string source)
    : source_(std::move(source)), compiled_(std::make_shared<const Compiled>(source_)) {
  // A pattern GLib can't compile stops the program at construction, so matches always has a spec.
  if (!compiled_->spec) panic("invalid glob pattern: " + source_);
}

bool GlobPattern::matches(std::string_view text) const {
  // GPatternSpec needs a terminated string; labels and URLs are short.
  std::string owned(text);
  // The length is passed explicitly, and the owned copy supplies the terminator GLib needs.
  return g_pattern_spec_match(compiled_->spec, owned.size(), owned.c_str(), nullptr);
}

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (p.matches(text)) return true;
  }
  return false;
}

bool context_fits(const CallContext& context, const CommandOrigin& origin) {
  // A local context admits only local origins. A remote one admits only non-local origins whose
  // URL matches a pattern, so a remote context with no patterns admits nothing.
  if (context.kind == CallContextKind::Local) return origin.local;
  return !origin.local && any_matches(context.remote_urls, origin.url);
}

Error refusal(std::string_view command) {
  return make_error("Command " + std::string(command) + " not allowed by ACL");
}

// The "url" texts of a scope's values; values of another shape name no URL.
std::vector<GlobPattern> url_patterns(const std::vector<ScopeValue>& values) {
  std::vector<GlobPattern> patterns;
  for (const auto& v : values) {
    if (!v.is_object()) continue;
    auto it = v.find("url");
    // Values that are objects without a string "url" contribute no pattern.
    if (it != v.end() && it->is_string()) patterns.emplace_back(it->get<std::string>());
  }
  return patterns;
}

}  // namespace

PermissionAuthority::PermissionAuthority(ManifestMap manifests, PagePermissionTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {
  for (const auto& [plugin, scope] : table_.global_scopes) {
    url_scopes_.emplace(plugin, UrlScope{url_patterns(scope.allow), url_patterns(scope.deny)});
  }
}

Result<std::vector<const PermissionEntry*>> PermissionAuthority::resolve(
    std::string_view command, const CommandOrigin& origin) const {
  // Commands without the "plugin:" prefix from local origins skip every check unless the table
  // enables checking for them. Plugin commands and remote callers are always checked.
  const bool plugin_command = command.starts_with(kPluginPrefix);
  if (!plugin_command && origin.local && !table_.checks_app_commands) {
    return std::vector<const PermissionEntry*>{};
  }
  std::string key(command);
  // Refusal is checked first, so a command listed as both refused and granted is refused.
  if (table_.refused_commands.contains(key)) return refusal(command);
  auto it = table_.granted_commands.find(key);
  if (it == table_.granted_commands.end()) return refusal(command);

  std::vector<const PermissionEntry*> admitted;
  for (const auto& entry : it->second) {
    if (!context_fits(entry.call_context, origin)) continue;
    // A match on either the window label or the webview label is enough, and an entry with no
    // patterns at all admits no one.
    if (any_matches(entry.window_patterns, origin.window_label) ||
        any_matches(entry.webview_patterns, origin.webview_label)) {
      admitted.push_back(&entry);
    }
  }
  if (admitted.empty()) return refusal(command);
  // The pointers refer into table_ and stay valid as long as this authority does.
  return admitted;
}

bool PermissionAuthority::url_in_global_scope(std::string_view plugin, std::string_view url) const {
  auto it = url_scopes_.find(plugin);
  if (it == url_scopes_.end()) return false;
  // An unknown plugin gives false, deny overrides allow, and an empty allow list admits no URL.
  return any_matches(it->second.allow, url) && !any_matches(it->second.deny, url);
}

}  // namespace shell
