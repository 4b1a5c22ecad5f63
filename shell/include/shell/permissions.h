// The page's permission grant and the plugins' permission manifests, and the
// authority that judges every command a page sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell {

// A glob pattern ("*" any text, "?" one character), kept compiled with its
// source text. Copies share the compiled form, which is never changed.
class GlobPattern {
 public:
  explicit GlobPattern(std::string source);
  const std::string& source() const { return source_; }
  bool matches(std::string_view text) const;

 private:
  struct Compiled;
  std::string source_;
  std::shared_ptr<const Compiled> compiled_;
};

// JSON-like scope values (null, bool, number, text, list, map with sorted keys).
using ScopeValue = Json;

struct PermissionScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

enum class CallContextKind { Local, Remote };
struct CallContext {
  CallContextKind kind = CallContextKind::Local;
  std::vector<GlobPattern> remote_urls;  // only for Remote
};

struct PermissionEntry {
  std::optional<std::uint64_t> scope_ref;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  CallContext call_context;
};

struct PagePermissionTable {
  std::map<std::string, std::vector<PermissionEntry>> granted_commands;
  std::map<std::string, std::vector<PermissionEntry>> refused_commands;
  std::map<std::uint64_t, PermissionScope> command_scopes;
  std::map<std::string, PermissionScope> global_scopes;
  bool checks_app_commands = false;
};

struct Permission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> extra_sets;
  std::optional<ScopeValue> scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// Where a command comes from.
struct CommandOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;         // the calling document is on the app-internal origin
  std::string_view url = {};  // the calling document's URL, matched by remote entries
};

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestMap manifests, PagePermissionTable table);

  // The entries that admit `command` from `origin`, or the refusal text
  // "Command {command} not allowed by ACL". An own command (no "plugin:"
  // prefix) from a local document is admitted with no entries.
  Result<std::vector<const PermissionEntry*>> resolve(std::string_view command,
                                                      const CommandOrigin& origin) const;

  // True when `url` matches an allow pattern ("url" key) of the plugin's global
  // scope and no deny pattern.
  bool url_in_global_scope(std::string_view plugin, std::string_view url) const;

  const ManifestMap& manifests() const { return manifests_; }
  const PagePermissionTable& table() const { return table_; }

 private:
  struct UrlScope {
    std::vector<GlobPattern> allow, deny;
  };

  ManifestMap manifests_;
  PagePermissionTable table_;
  // The global scopes' "url" values, compiled once when the authority is built.
  std::map<std::string, UrlScope, std::less<>> url_scopes_;
};

}  // namespace shell
