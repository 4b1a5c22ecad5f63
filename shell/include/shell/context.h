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

struct WindowDefinition {
  std::string label;
  bool create = true;
  std::string url;  // relative path inside the asset table
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> theme;  // "light" / "dark"; absent follows the system
  std::string title_bar_style = "visible";
  bool hidden_title = false, accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false;
  bool disable_input_accessory_view = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent, window_classname, tabbing_identifier,
      additional_browser_args, parent, proxy_url, data_directory, data_store_identifier,
      activity_name, created_by_activity_name, requested_by_scene_identifier;
  std::optional<std::string> background_color;
  std::optional<bool> background_throttling;
  std::optional<Json> window_effects, prevent_overflow, traffic_light_position;
  std::string scroll_bar_style = "default";
};

struct LocalFileAccess {
  std::vector<std::string> scope;  // glob patterns of admitted paths
  bool enable = false;
};

struct PageSecurityPolicy {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::optional<Json> headers;
  bool freeze_prototype = false;
  LocalFileAccess asset_protocol;
  std::string isolation = "none";
  std::vector<Json> capabilities;
};

struct EmbeddedConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  PageSecurityPolicy security;
  std::optional<Json> tray_icon;
  bool global_bridge = false;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugins;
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
