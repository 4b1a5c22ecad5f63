/*
 * Checks the compiled application context that build_app_context makes from the embedded asset
 * table: the configuration and its single window, the security settings, the package metadata, the
 * default window icon's pixels, the bridge scripts, and the asset and permission handles it
 * carries. A last test checks parse_semver, which accepts plain and pre-release/build versions and
 * throws shell::Panic on any malformed string.
 */
#include <gtest/gtest.h>

#include "app_context.h"
#include "shell/panic.h"

namespace {

TEST(AppContext, ConfigurationValues) {
  shell::CompiledAppContext ctx =
      brivane_host::build_app_context(brivane_host::embedded_asset_table());
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "brivane");
  EXPECT_EQ(c.version, "0.1.3");
  EXPECT_EQ(c.identifier, "cz.brivane.viewer");
  EXPECT_TRUE(c.global_bridge);
  EXPECT_EQ(c.frontend_dist, "../src");
  EXPECT_FALSE(c.dev_url.has_value());
  EXPECT_FALSE(c.tray_icon.has_value());
  EXPECT_TRUE(c.plugins.empty());
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));

  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowDefinition& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Markdown Viewer");
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 760.0);
  // Each of these fields must convert to false, so no position or size limit may be set on the
  // window.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.decorations && w.shadow);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces ||
               w.content_protected || w.skip_taskbar);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.incognito || w.javascript_disabled || w.use_https_scheme);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.devtools.has_value());

  const auto& s = c.security;
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.headers.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_EQ(s.isolation, "none");
  EXPECT_TRUE(s.capabilities.empty());
  // The asset protocol keeps a catch-all "**" scope, yet it is switched off.
  EXPECT_EQ(s.asset_protocol.scope, std::vector<std::string>{"**"});
  EXPECT_FALSE(s.asset_protocol.enable);
}

TEST(AppContext, PackageIconAndRecordFields) {
  shell::CompiledAppContext ctx =
      brivane_host::build_app_context(brivane_host::embedded_asset_table());
  EXPECT_EQ(ctx.package.name, "brivane");
  // The package version is compared in parsed form: the three numbers plus empty pre-release and
  // build parts.
  EXPECT_EQ(ctx.package.version, (shell::SemVer{0, 1, 3, "", ""}));
  EXPECT_EQ(ctx.package.description,
            "Multiplatformní prohlížeč Markdown souborů (macOS + Windows)");
  // size() counts bytes, not letters: the description has 60 characters, and its five accented
  // ones take two UTF-8 bytes each, giving 65.
  EXPECT_EQ(ctx.package.description.size(), 65u);
  EXPECT_EQ(ctx.package.build_package_name, "brivane");
  EXPECT_FALSE(ctx.package.authors.empty());
  EXPECT_FALSE(ctx.app_icon.has_value());

  const shell::WindowIcon& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at four bytes (R, G, B, A) each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Row-major offset of pixel (x, y); for example px(16, 1) starts at (1 × 32 + 16) × 4 = 192.
  auto px = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  // Index 3 of a pixel is its alpha byte.
  EXPECT_EQ(px(0, 0)[3], 0) << "rounded, transparent corners";
  EXPECT_EQ(px(31, 31)[3], 0);
  // Blue, darkening from the top edge to the bottom edge.
  auto top = px(16, 1), bottom = px(16, 30);
  EXPECT_EQ(top[3], 255);
  // Index 2 is blue and index 0 is red, so the top pixel must be more blue than red and bluer than
  // the bottom one.
  EXPECT_GT(top[2], top[0]);
  EXPECT_GT(top[2], bottom[2]);
  int white = 0;
  // Counts the pixels whose red, green and blue bytes are all 255; alpha is not checked.
  for (std::size_t i = 0; i < 4096; i += 4)
    white += icon.rgba[i] == 255 && icon.rgba[i + 1] == 255 && icon.rgba[i + 2] == 255;
  EXPECT_GT(white, 40) << "the letters MD in white";

  ASSERT_TRUE(ctx.bridge_scripts.has_value());
  EXPECT_EQ(ctx.bridge_scripts->size(), 5u);
  // The first bridge script must mention hostBridge.
  EXPECT_NE((*ctx.bridge_scripts)[0].find("hostBridge"), std::string_view::npos);
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->lookup_embedded_asset("/index.html").has_value());
  ASSERT_TRUE(ctx.permissions);
}

TEST(SemVer, ParsesAndRejects) {
  EXPECT_EQ(shell::parse_semver("0.1.3"), (shell::SemVer{0, 1, 3, "", ""}));
  EXPECT_EQ(shell::parse_semver("10.20.30-rc.1+build.5"), (shell::SemVer{10, 20, 30, "rc.1", "build.5"}));
  // Refused: missing parts, a non-numeric part, a leading zero, an empty part and a fourth part.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1..3", "1.2.3.4", "a.b.c"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(shell::parse_semver(bad), shell::Panic);
  }
}

}  // namespace
