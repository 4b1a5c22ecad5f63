#include "app_context.h"

#include <memory>

namespace brivane_host {

// Each part is made once, one after the other: the configuration, a heap copy
// of the asset table, the package metadata, and the manifests and the page's
// grant joined into the permission authority; then the record is filled in.
shell::CompiledAppContext build_app_context(shell::EmbeddedAssetTable assets) {
  shell::EmbeddedConfiguration config = embedded_configuration();
  auto asset_box = std::make_unique<shell::AssetProvider>(assets);
  shell::PackageMetadata package = package_metadata();
  shell::ManifestMap manifests = build_manifest_map();
  shell::PagePermissionTable table = build_page_permission_table();
  auto authority =
      std::make_shared<const shell::PermissionAuthority>(std::move(manifests), std::move(table));

  auto scripts = bridge_scripts();
  return shell::CompiledAppContext{
      std::move(config),
      std::move(package),
      std::nullopt,
      default_window_icon(),
      std::move(authority),
      std::move(asset_box),
      std::vector<std::string_view>(scripts.begin(), scripts.end()),
  };
}

}  // namespace brivane_host
