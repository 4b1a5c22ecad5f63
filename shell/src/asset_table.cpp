/*
 * Serves the application's embedded, Brotli-compressed assets. A table of path and data entries is
 * searched by exact path, and a match is decompressed in 4096-byte chunks. resolve_app_asset turns
 * a requested URL path into candidate keys, normalizes each with lookup_text, and returns the
 * first hit with a MIME type taken from its extension. script_hashes_for_page merges the table's
 * global script hashes with those listed for one page. Nothing is cached, so every lookup scans
 * the table and decompresses again.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "shell/gobject_ptr.h"

namespace shell {

// Copies the input to the decoder at most 4096 bytes at a time and drains each call's output
// through a 4096-byte buffer. It returns nullopt if the decoder can't be created, if the decoder
// reports an error, or if the input runs out before the stream is complete.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kBuffer = 4096;
  OwnedPtr<BrotliDecoderState, BrotliDecoderDestroyInstance> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Reserving the compressed size is only a first guess, and the output normally grows past it.
  out.reserve(stream.size());
  std::array<std::uint8_t, kBuffer> in_buf;
  std::array<std::uint8_t, kBuffer> out_buf;
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // New input is copied only when the decoder asks for more and has used up the previous chunk.
    // On NEEDS_MORE_OUTPUT the loop calls again with the input it still holds.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (avail_in == 0) {
        // For example, a truncated 5000-byte stream is fed as 4096 and then 904 bytes. If the
        // decoder still wants more, consumed equals 5000, so the loop breaks with NEEDS_MORE_INPUT
        // and the function returns nullopt.
        if (consumed == stream.size()) break;  // the stream ended early
        avail_in = std::min(kBuffer, stream.size() - consumed);
        std::copy_n(stream.data() + consumed, avail_in, in_buf.data());
        consumed += avail_in;
        next_in = in_buf.data();
      }
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    // next_out has moved past the bytes written, so this appends exactly this call's output, which
    // happens before the result is checked.
    out.insert(out.end(), out_buf.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetProvider::lookup_embedded_asset(
    std::string_view path) const {
  for (const EmbeddedAsset& asset : table_.assets) {
    // The first entry with an identical path wins. The key must already be in lookup_text form,
    // with a leading "/".
    if (asset.path == path) return brotli_decompress(asset.data);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
AssetProvider::list_embedded_assets() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list;
  list.reserve(table_.assets.size());
  // The spans point into the table and still hold compressed bytes.
  for (const EmbeddedAsset& asset : table_.assets) list.emplace_back(asset.path, asset.data);
  return list;
}

std::vector<CspHash> AssetProvider::script_hashes_for_page(std::string_view html_path) const {
  // Global hashes come first, followed by every page entry with this exact path, so two entries
  // for one page both contribute.
  std::vector<CspHash> hashes(table_.global_script_hashes.begin(),
                              table_.global_script_hashes.end());
  for (const PageHashes& page : table_.page_script_hashes) {
    if (page.page == html_path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

namespace {

// The suffix test is case-sensitive, so "LOGO.PNG" is served as application/octet-stream.
std::string mime_for(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// "/" before the path's components joined by "/".
std::string lookup_text(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  // The `<=` makes the text after the last slash count as a component. Empty components are
  // dropped, so "a//b/" becomes "/a/b" and "" becomes "/".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      out += '/';
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<ServedAsset> resolve_app_asset(const AssetProvider& assets, std::string_view path) {
  std::string p(path);
  // Only one trailing slash is removed. "docs/" becomes "docs", and "/" becomes empty, which
  // selects index.html.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty())
    p = "index.html";
  else if (p.front() == '/')
    p.erase(0, 1);
  // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html", so an unknown
  // path falls back to the root page. The function fails only when none of these are present and
  // decodable.
  for (const std::string& candidate :
       {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    std::string key = lookup_text(candidate);
    // A decompression failure counts as a miss, and the next candidate is tried.
    if (auto bytes = assets.lookup_embedded_asset(key)) {
      // With no content security policy configured, HTML is served unchanged.
      return ServedAsset{key, std::move(*bytes), mime_for(key)};
    }
  }
  return std::nullopt;
}

}  // namespace shell
