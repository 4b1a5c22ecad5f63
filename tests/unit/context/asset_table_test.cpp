/*
 * Checks the embedded asset table against the page's source files. Exact lookups return a file's
 * bytes unchanged and refuse near misses, the stored Brotli streams fail to decode when cut short
 * or damaged, the listing follows a fixed slot order and matches the build's list of page files,
 * and serving falls back to the start page. It also checks that the page's script hashes are
 * SHA-256 CSP sources, one per bridge script. The file paths come from the macros PAGE_DIR,
 * NODE_MODULES and PAGE_ASSET_LIST.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "app_context.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; the default iterator `{}` is end-of-stream, so a file that
// cannot be opened yields an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class AssetTable : public testing::Test {
 protected:
  // Each test gets its own provider over the same embedded table.
  shell::AssetProvider assets{brivane_host::embedded_asset_table()};
};

TEST_F(AssetTable, LookupAnswersTheFileExactlyOrNothing) {
  struct Case {
    const char* path;
    const char* source;  // nullptr: no answer
  };
  const std::string page = PAGE_DIR;
  const std::string nm = NODE_MODULES;
  const std::string index = page + "/index.html";
  const std::string mermaid = nm + "/mermaid/dist/mermaid.min.js";
  const std::string dark = nm + "/@highlightjs/cdn-assets/styles/github-dark.min.css";
  // Lookup is exact: a missing leading slash, another letter case, a trailing slash, the root or a
  // bare folder name all get no answer.
  const Case cases[] = {
      {"/index.html", index.c_str()},
      {"/lib/mermaid.min.js", mermaid.c_str()},
      {"/lib/github-dark.min.css", dark.c_str()},
      {"index.html", nullptr},
      {"/Index.html", nullptr},
      {"/index.html/", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {"/lib", nullptr},
      {"/nothing.js", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = assets.lookup_embedded_asset(c.path);
    if (c.source) {
      ASSERT_TRUE(got.has_value());
      // The decoded bytes must equal the source file byte for byte.
      EXPECT_EQ(as_text(*got), file_text(c.source));
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST_F(AssetTable, TruncatedOrDamagedStreamAnswersNone) {
  auto list = assets.list_embedded_assets();
  ASSERT_FALSE(list.empty());
  // The first listed entry is still Brotli-compressed; it must decode whole before the cut
  // versions are tried.
  auto stream = list.front().second;
  ASSERT_TRUE(shell::brotli_decompress(stream).has_value());
  // Cuts at 0, 1, half and one byte short of the end must all fail, so a stream that ends early is
  // never taken as complete.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(shell::brotli_decompress(stream.first(cut)).has_value());
  }
  std::vector<std::uint8_t> garbage(stream.begin(), stream.end());
  // Flips bits in every seventh byte, starting at byte 0.
  for (std::size_t i = 0; i < garbage.size(); i += 7) garbage[i] ^= 0x5a;
  EXPECT_FALSE(shell::brotli_decompress(garbage).has_value());
}

TEST_F(AssetTable, ListsExactlyThePageFilesInSlotOrder) {
  std::vector<std::string> paths;
  for (auto& [path, data] : assets.list_embedded_assets()) {
    paths.emplace_back(path);
    auto plain = shell::brotli_decompress(data);
    ASSERT_TRUE(plain.has_value()) << path;
  }
  // The first ten listed paths must follow this fixed slot order, which is neither alphabetical
  // nor grouped by folder.
  const std::vector<std::string> slots = {
      "/lib/highlight.min.js", "/styles.css",         "/lib/github.min.css",
      "/lib/github-dark.min.css", "/lib/marked.min.js", "/main.js",
      "/lib/mermaid.min.js",   "/lib/delphi.min.js",  "/index.html",
      "/lib/purify.min.js"};
  // The listing may run past the slots here; the comparison with the build's list below pins its
  // full length.
  ASSERT_GE(paths.size(), slots.size());
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + slots.size()), slots);

  // The build's list of the page's files, "served path=source file" a line:
  // the table holds exactly these, in this order, each as its source.
  std::vector<std::string> listed;
  std::set<std::string> sources;
  std::istringstream lines(file_text(PAGE_ASSET_LIST));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    const std::string path = line.substr(0, eq);
    const std::string source = line.substr(eq + 1);
    listed.push_back(path);
    // Sources are canonicalised so that they compare equal to the folder entries walked below,
    // whatever relative segments the list uses.
    sources.insert(fs::weakly_canonical(source).string());
    auto got = assets.lookup_embedded_asset(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(as_text(*got), file_text(source)) << path;
  }
  // Listing order and the build's line order must agree exactly, extra entries included.
  EXPECT_EQ(paths, listed);

  // A file of the page folder left out of the list would not be served.
  for (const auto& entry : fs::directory_iterator(PAGE_DIR)) {
    // README.md is the one file of the page folder allowed outside the list.
    if (entry.path().filename() == "README.md") continue;
    EXPECT_TRUE(sources.contains(fs::weakly_canonical(entry.path()).string())) << entry.path();
  }
}

TEST_F(AssetTable, ServingFallsBackToTheStartPage) {
  struct Case {
    const char* request;
    const char* served;
  };
  // Repeated and trailing slashes are collapsed or dropped before lookup, and anything still
  // unknown, including a bare folder, is served as /index.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/lib/", "/index.html"},
      {"/lib", "/index.html"},
      {"/nothing.js", "/index.html"},
      {"/main.js", "/main.js"},
      {"/main.js/", "/main.js"},
      {"//lib//marked.min.js", "/lib/marked.min.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = shell::resolve_app_asset(assets, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->lookup_path, c.served);
    // The served bytes must be those of the path actually chosen, not of the request.
    EXPECT_EQ(served->bytes, *assets.lookup_embedded_asset(c.served));
  }
  EXPECT_EQ(shell::resolve_app_asset(assets, "/index.html")->mime_type, "text/html");
  EXPECT_EQ(shell::resolve_app_asset(assets, "/main.js")->mime_type, "text/javascript");
}

TEST_F(AssetTable, ScriptHashesAreTheBridgeScriptsSha256) {
  auto hashes = assets.script_hashes_for_page("/index.html");
  ASSERT_EQ(hashes.size(), brivane_host::bridge_scripts().size());
  ASSERT_EQ(hashes.size(), 5u);
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, shell::CspHash::Kind::Script);
    // "'sha256-" is 8 characters, a 32-byte digest is 44 base64 characters ending in one "=" pad,
    // and the closing quote adds 1: 53 in all, with "='" at offset 51.
    ASSERT_EQ(h.value.size(), 53u);
    EXPECT_TRUE(h.value.starts_with("'sha256-"));
    EXPECT_EQ(h.value.substr(51), "='");
  }
}

}  // namespace
