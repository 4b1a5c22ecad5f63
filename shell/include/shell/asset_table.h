// The page's files, compiled into the executable as Brotli streams.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct EmbeddedAsset {
  std::string_view path;               // "/" + path relative to the page folder
  std::span<const std::uint8_t> data;  // one Brotli stream
};

struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view value;  // "'sha256-…'"
};

struct PageHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

// Constant data only: copying the record copies references.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;  // in slot order
  std::span<const CspHash> global_script_hashes;
  std::span<const PageHashes> page_script_hashes;
};

// Decompresses one Brotli stream with 4,096-byte buffers; none on any decoder
// error, a truncated stream included.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The boxed form the context keeps.
class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTable table) : table_(table) {}

  std::optional<std::vector<std::uint8_t>> lookup_embedded_asset(std::string_view path) const;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_embedded_assets()
      const;
  // The hashes by which a content security policy would admit the bridge
  // scripts; none is configured (the build refuses one), so only the table's
  // tests read them.
  std::vector<CspHash> script_hashes_for_page(std::string_view html_path) const;

 private:
  EmbeddedAssetTable table_;
};

struct ServedAsset {
  std::string lookup_path;  // the candidate that was found
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// Serves a request path of the app-internal origin: the path, path + ".html",
// path + "/index.html", then "index.html". None when nothing is found.
std::optional<ServedAsset> resolve_app_asset(const AssetProvider& assets, std::string_view path);

}  // namespace shell
