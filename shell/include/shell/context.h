// The one record the application is assembled from, built once at start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"
#include "shell/json.h"
#include "shell/permissions.h"

namespace shell {

// The settings a configuration may give a window that this shell does not act
// on: they are carried in the record only. The build (tools/gen_context.py)
// admits for each only the value written here, which is how the shell's
// windows behave anyway, and fails on any other.
struct CarriedWindowSettings {
  bool maximizable = true, minimizable = true, transparent = false;
  bool focus = true, shadow = true;
  bool visible_on_all_workspaces = false, content_protected = false;
  bool drag_drop_enabled = true;  // the shell takes every drop itself
  std::string title_bar_style = "visible";
  bool hidden_title = false, accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;  // zoom belongs to the page
  bool browser_extensions_enabled = false, use_https_scheme = false;
  bool disable_input_accessory_view = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
  std::optional<std::string> window_classname, tabbing_identifier, additional_browser_args, parent,
      proxy_url, data_directory, data_store_identifier, activity_name, created_by_activity_name,
      requested_by_scene_identifier;
  std::optional<std::string> background_color;
  std::optional<bool> background_throttling;
  std::optional<Json> window_effects, prevent_overflow, traffic_light_position;
  std::string scroll_bar_style = "default";
};

// One window of the configuration: the fields here are what the shell acts on
// when it creates the window; the carried ones come with the base.
struct WindowDefinition : CarriedWindowSettings {
  std::string label;
  bool create = true;
  std::string url;  // relative path inside the asset table
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focusable = true, visible = true, decorations = true;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  std::optional<std::string> theme;  // "light" / "dark"; absent follows the system
  bool javascript_disabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
};

struct LocalFileAccess {
  std::vector<std::string> scope;  // glob patterns of admitted paths
  // Carried only: the local-file protocol serves every page whatever it holds,
  // judging each request by the scope alone.
  bool enable = false;
};

// The policy settings that the shell only carries; the build admits none but
// these values (no policy, no extra headers, no isolating frame, no inline
// grant: the page's grant is the permission table built from its own file).
struct CarriedSecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::optional<Json> headers;
  std::string isolation = "none";
  std::vector<Json> capabilities;
};

// The page's security settings: the prototype switch and the local-file
// access act; the rest is carried with the base.
struct PageSecurityPolicy : CarriedSecuritySettings {
  bool freeze_prototype = false;
  LocalFileAccess asset_protocol;
};

// The configuration's settings that the shell carries without acting on them:
// the build admits no tray icon and no development server; the version, the
// page folder and the bundle's icons are packaging data.
struct CarriedConfiguration {
  std::string version;
  std::optional<Json> tray_icon;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugins;  // the build admits only an empty map
};

// The configuration: the name (the dialogs' title), the identifier (the
// per-user folders), the windows, the page's security and the bridge switch
// act; the rest is carried with the base.
struct EmbeddedConfiguration : CarriedConfiguration {
  std::string product_name;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  PageSecurityPolicy security;
  bool global_bridge = false;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const SemVer&) const = default;
};
// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; panics on a malformed text.
SemVer parse_semver(std::string_view text);

struct PackageMetadata {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view build_package_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // straight RGBA, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CompiledAppContext {
  EmbeddedConfiguration config;
  PackageMetadata package;
  std::optional<WindowIcon> app_icon;
  WindowIcon default_window_icon;
  std::shared_ptr<const PermissionAuthority> permissions;
  std::unique_ptr<AssetProvider> assets;
  std::optional<std::vector<std::string_view>> bridge_scripts;
};

}  // namespace shell
