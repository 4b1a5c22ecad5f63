// The compiled grant and manifests, and how the authority judges a page's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_context.h"
#include "shell/permissions.h"

namespace {

using shell::CommandOrigin;
using shell::PermissionAuthority;

// The granted commands, by plugin, as the grant is meant to resolve.
const std::vector<std::pair<std::string, std::vector<std::string>>> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
      "reset", "save", "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_theme",
      "set_title",
      "theme",
      "title"}},
};

// Builds "plugin:<plugin>|<command>" keys in kGranted's order; for example {"dialog", {"open"}}
// gives "plugin:dialog|open".
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys;
  for (const auto& [plugin, commands] : kGranted) {
    for (const auto& c : commands) keys.push_back("plugin:" + plugin + "|" + c);
  }
  return keys;
}

// Each granted key must hold exactly one entry, bound to the window label "main" only, with no
// webview patterns, no scope reference and a local call context.
TEST(PagePermissionTable, GrantsExactlyTheExpectedKeysInByteOrder) {
  auto table = brivane_host::build_page_permission_table();
  std::vector<std::string> keys;
  // granted_commands is walked in its own key order, so keys comes out in byte order.
  for (const auto& [key, entries] : table.granted_commands) {
    keys.push_back(key);
    ASSERT_EQ(entries.size(), 1u) << key;
    const auto& e = entries[0];
    EXPECT_FALSE(e.scope_ref.has_value()) << key;
    ASSERT_EQ(e.window_patterns.size(), 1u) << key;
    EXPECT_EQ(e.window_patterns[0].source(), "main") << key;
    EXPECT_TRUE(e.webview_patterns.empty()) << key;
    EXPECT_EQ(e.call_context.kind, shell::CallContextKind::Local) << key;
  }
  auto expected = expected_keys();
  // 114 is the sum of the per-plugin lists above, for example app 8, menu 22 and window 31.
  ASSERT_EQ(expected.size(), 114u);
  // The data above is listed plugin by plugin; byte order within the map must agree.
  EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
  EXPECT_EQ(keys, expected);
  // Nothing is refused, no command carries a scope, and checks_app_commands is off.
  EXPECT_TRUE(table.refused_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_FALSE(table.checks_app_commands);
}

TEST(PagePermissionTable, OpenerGlobalScopeHoldsTheFourUrlPatterns) {
  auto table = brivane_host::build_page_permission_table();
  // opener is the only plugin with a global scope.
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const auto& scope = table.global_scopes.at("opener");
  std::vector<shell::Json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(scope.allow, expected);
  EXPECT_TRUE(scope.deny.empty());
}

struct ManifestShape {
  const char* key;
  std::size_t permissions;
  std::size_t default_members;
};

TEST(ManifestMap, KeysCountsAndDefaultSets) {
  // Listed in the map's iteration order, since the loop walks the map alongside: "core" sorts
  // before "core:app" as its prefix, and "window-state" comes after "store".
  const std::vector<ManifestShape> shapes = {
      {"core", 0, 9},           {"core:app", 30, 8},    {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22},  {"core:path", 16, 8},
      {"core:resources", 2, 1}, {"core:tray", 24, 12},  {"core:webview", 36, 4},
      {"core:window", 156, 28}, {"dialog", 10, 3},      {"opener", 7, 3},
      {"store", 28, 14},        {"window-state", 6, 3},
  };
  auto map = brivane_host::build_manifest_map();
  ASSERT_EQ(map.size(), shapes.size());
  std::size_t total = 0;
  auto it = map.begin();
  for (const auto& shape : shapes) {
    ASSERT_EQ(it->first, shape.key);
    const auto& m = it->second;
    EXPECT_EQ(m.permissions.size(), shape.permissions) << shape.key;
    ASSERT_TRUE(m.default_set.has_value()) << shape.key;
    // Every default set is named "default" and has an empty description.
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), shape.default_members) << shape.key;
    EXPECT_TRUE(m.extra_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    total += m.permissions.size();
    ++it;
  }
  // 377 is the sum of the permission counts listed in shapes.
  EXPECT_EQ(total, 377u);
}

TEST(ManifestMap, DefaultSetsKeepTheirStoredOrder) {
  auto map = brivane_host::build_manifest_map();
  // Members keep the order they were stored in rather than being sorted; core's set begins with
  // the path set, not the app set.
  EXPECT_EQ(map.at("core").default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(map.at("opener").default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  EXPECT_EQ(map.at("dialog").default_set->members,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

TEST(ManifestMap, PermissionsAreInByteOrder) {
  auto map = brivane_host::build_manifest_map();
  for (const auto& [key, m] : map) {
    bool seen_deny = false;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      // "allow-" sorts before "deny-", so an allow- id seen after a deny- id would mean the
      // permissions are out of byte order.
      if (id.starts_with("deny-")) seen_deny = true;
      if (id.starts_with("allow-")) {
        EXPECT_FALSE(seen_deny) << key << " " << id;
      }
    }
  }
  auto position = [](const auto& perms, const std::string& id) {
    // A permission's position is its distance from the start; an id that is not present would give
    // the map's size.
    return std::distance(perms.begin(), perms.find(id));
  };
  const auto& window = map.at("core:window").permissions;
  // An id that is a prefix of another must come before it, for example allow-set-size before
  // allow-set-size-constraints.
  EXPECT_LT(position(window, "allow-set-focus"), position(window, "allow-set-focusable"));
  EXPECT_LT(position(window, "allow-set-size"), position(window, "allow-set-size-constraints"));
  const auto& tray = map.at("core:tray").permissions;
  // Ids that share a hyphenated prefix must each keep their own command.
  EXPECT_EQ(tray.at("allow-set-icon").allowed_commands, std::vector<std::string>{"set_icon"});
  EXPECT_EQ(tray.at("allow-set-icon-as-template").allowed_commands,
            std::vector<std::string>{"set_icon_as_template"});
}

TEST(ManifestMap, RulePermissionsAndTheFiveExceptions) {
  auto map = brivane_host::build_manifest_map();
  const auto& visible = map.at("core:window").permissions.at("deny-set-visible-on-all-workspaces");
  // A deny- permission names its command only under denied_commands and leaves allowed_commands
  // empty.
  EXPECT_TRUE(visible.allowed_commands.empty());
  EXPECT_EQ(visible.denied_commands, std::vector<std::string>{"set_visible_on_all_workspaces"});

  const auto& dialog = map.at("dialog").permissions;
  // ask and confirm both map onto the message command, in either direction.
  for (const char* id : {"allow-ask", "allow-confirm"}) {
    EXPECT_EQ(dialog.at(id).allowed_commands, std::vector<std::string>{"message"}) << id;
    EXPECT_TRUE(dialog.at(id).denied_commands.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm"}) {
    EXPECT_EQ(dialog.at(id).denied_commands, std::vector<std::string>{"message"}) << id;
  }

  // allow-default-urls grants no command, only a four-entry allowed scope, and it has no deny-
  // counterpart.
  const auto& urls = map.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope.has_value());
  EXPECT_EQ(urls.allowed_scope->size(), 4u);
  EXPECT_FALSE(urls.denied_scope.has_value());
  EXPECT_FALSE(map.at("opener").permissions.contains("deny-default-urls"));
  EXPECT_TRUE(map.at("opener").permissions.contains("allow-open-path"));

  // Every other permission has both scopes absent, not empty.
  std::size_t absent = 0;
  for (const auto& [key, m] : map) {
    for (const auto& [id, p] : m.permissions) {
      if (!p.allowed_scope && !p.denied_scope) ++absent;
      // No permission in any manifest sets a version, a description or a platform list.
      EXPECT_FALSE(p.version || p.description || p.platforms) << id;
    }
  }
  // 376 is the total of 377 less allow-default-urls, the one permission that has a scope.
  EXPECT_EQ(absent, 376u);
}

// Builds a fresh authority from the compiled manifests and page table, so no state carries over
// between tests.
PermissionAuthority authority() {
  return PermissionAuthority(brivane_host::build_manifest_map(),
                             brivane_host::build_page_permission_table());
}

struct JudgeCase {
  const char* name;
  const char* command;
  const char* window;
  bool local;
  bool admitted;
};

TEST(PermissionAuthority, JudgesPageCalls) {
  // A window pattern must match the whole label, so "main2" is refused. Plugin grants are local
  // only, so a remote page is refused. The app's own commands pass only for a local origin.
  const JudgeCase cases[] = {
      {"set_title", "plugin:window|set_title", "main", true, true},
      {"store_load", "plugin:store|load", "main", true, true},
      {"store_get", "plugin:store|get", "main", true, true},
      {"store_set", "plugin:store|set", "main", true, true},
      {"event_listen", "plugin:event|listen", "main", true, true},
      {"dialog_save", "plugin:dialog|save", "main", true, true},
      {"dialog_message", "plugin:dialog|message", "main", true, true},
      {"set_size_refused", "plugin:window|set_size", "main", true, false},
      {"open_path_refused", "plugin:opener|open_path", "main", true, false},
      {"window_state_refused", "plugin:window-state|save_window_state", "main", true, false},
      {"misspelt", "plugin:windwo|set_title", "main", true, false},
      {"wrong_window", "plugin:window|set_title", "other", true, false},
      {"label_prefix_only", "plugin:window|set_title", "main2", true, false},
      {"remote_plugin", "plugin:window|set_title", "main", false, false},
      {"own_local", "read_md_file", "main", true, true},
      {"own_remote", "read_md_file", "main", false, false},
  };
  auto auth = authority();
  for (const auto& c : cases) {
    // The window label fills the first two origin fields; local calls carry the app page URL and
    // remote ones a web URL.
    CommandOrigin origin{c.window, c.window, c.local,
                         c.local ? "app://localhost/index.html" : "https://example.com/"};
    auto result = auth.resolve(c.command, origin);
    EXPECT_EQ(result.ok(), c.admitted) << c.name;
    // The refusal text is checked only when the call really was refused, so a wrong admission
    // fails once, on the line above.
    if (!c.admitted && !result.ok()) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL")
          << c.name;
    }
    if (c.admitted && result.ok()) {
      bool plugin = std::string_view(c.command).starts_with("plugin:");
      // An admitted plugin call returns the one grant entry that matched; an own command returns
      // no entries.
      EXPECT_EQ(result->size(), plugin ? 1u : 0u) << c.name;
    }
  }
}

TEST(PermissionAuthority, OpenerUrlScope) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/page?q=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+420123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:example.com", false},
      {"", false},
  };
  auto auth = authority();
  for (const auto& [url, inside] : cases) {
    EXPECT_EQ(auth.url_in_global_scope("opener", url), inside) << url;
  }
  // store has no global scope, so every URL falls outside it.
  EXPECT_FALSE(auth.url_in_global_scope("store", "https://example.com"));
}

TEST(PermissionAuthority, DenyPatternsWinAndRemoteEntriesNeedTheirUrl) {
  // A table built by hand and paired with an empty manifest map, so that only these entries count.
  shell::PagePermissionTable table;
  // Allow covers every https URL, but the deny pattern takes precedence for bad.example.
  table.global_scopes["opener"] =
      shell::PermissionScope{{{{"url", "https://*"}}}, {{{"url", "https://bad.example/*"}}}};
  shell::PermissionEntry remote;
  remote.window_patterns.emplace_back("*");
  remote.call_context.kind = shell::CallContextKind::Remote;
  remote.call_context.remote_urls.emplace_back("https://docs.example/*");
  table.granted_commands["plugin:event|listen"].push_back(remote);
  // The same remote entry both refuses and grants emit, to show which one wins.
  table.refused_commands["plugin:event|emit"].push_back(remote);
  table.granted_commands["plugin:event|emit"].push_back(remote);
  PermissionAuthority auth({}, std::move(table));

  EXPECT_TRUE(auth.url_in_global_scope("opener", "https://good.example/x"));
  EXPECT_FALSE(auth.url_in_global_scope("opener", "https://bad.example/x"));

  CommandOrigin from_docs{"any", "any", false, "https://docs.example/a"};
  CommandOrigin from_elsewhere{"any", "any", false, "https://other.example/a"};
  CommandOrigin local{"any", "any", true, "app://localhost/index.html"};
  EXPECT_TRUE(auth.resolve("plugin:event|listen", from_docs).ok());
  EXPECT_FALSE(auth.resolve("plugin:event|listen", from_elsewhere).ok());
  // A local origin is refused because the entry admits remote calls from docs.example only.
  EXPECT_FALSE(auth.resolve("plugin:event|listen", local).ok());
  // A refusal holds even where a grant would admit the call.
  EXPECT_FALSE(auth.resolve("plugin:event|emit", from_docs).ok());
}

}  // namespace
