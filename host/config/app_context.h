// The compiled application context and the generated constants it is built from.
#pragma once

#include <span>
#include <string_view>

#include "shell/context.h"

namespace brivane_host {

// Generated from the page folder and the shell's bridge scripts.
shell::EmbeddedAssetTable embedded_asset_table();
std::span<const std::string_view> bridge_scripts();

// Generated from app.json.
shell::EmbeddedConfiguration embedded_configuration();
shell::PackageMetadata package_metadata();
shell::WindowIcon default_window_icon();

// Generated from manifests/ and capabilities/main.json.
shell::ManifestMap build_manifest_map();
shell::PagePermissionTable build_page_permission_table();

// Assembles the context from the above, in the record's field order.
shell::CompiledAppContext build_app_context(shell::EmbeddedAssetTable assets);

}  // namespace brivane_host
