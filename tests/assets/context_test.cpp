/*
 * Builds the application context from the fixture asset set and checks its configuration, package
 * identity, default window icon and what two builds share, then checks the strict version and URL
 * parsers. The icon test judges the picture by colour centroids and alpha counts rather than by
 * exact pixels.
 */
#include <gtest/gtest.h>

#include <string>

#include "context/app_context.hpp"
#include "context/version.hpp"
#include "url/url.hpp"
#include "memory_set.hpp"

namespace zorvin::context {
namespace {

using url::parse_url;

// Records a build error as a non-fatal failure with its message and still returns a value, a
// default ApplicationContext when building failed, so the tests go on to their own assertions.
ApplicationContext build() {
  auto ctx = build_app_context(testing::fixture_asset_set());
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  return ctx ? std::move(*ctx) : ApplicationContext{};
}

TEST(ApplicationContext, HoldsTheBuiltInConfiguration) {
  const ApplicationContext ctx = build();
  const ApplicationConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "ZORVIN");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.brimlark.zorvin");
  EXPECT_EQ(c.dev_url.scheme, "http");
  EXPECT_EQ(c.dev_url.host, "localhost");
  EXPECT_EQ(c.dev_url.port, 3000);
  EXPECT_EQ(c.dev_url.path, "/");
  EXPECT_EQ(c.frontend_dist, "../out");
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_FALSE(c.content_security_policy);

  // The program chooses the title, the sizes and the centring; everything
  // else is the platform's default.
  WindowSettings expected;
  expected.label = MAIN_WINDOW_LABEL;
  expected.title = "ZORVIN";
  expected.width = 1100;
  expected.height = 750;
  expected.min_width = 480;
  expected.min_height = 400;
  expected.center = true;
  // The size check is fatal, so the [0] accesses below never run on an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0], expected);
  // expected was built from the same WindowSettings defaults, so the whole-struct comparison above
  // would still pass if a default changed; these lines pin the defaults that matter by value.
  EXPECT_EQ(c.windows[0].url, "index.html");
  EXPECT_TRUE(c.windows[0].create && c.windows[0].resizable &&
              c.windows[0].maximizable && c.windows[0].visible);
  EXPECT_FALSE(c.windows[0].incognito || c.windows[0].use_https_scheme ||
               c.windows[0].javascript_disabled);

  const PackageIdentity& p = ctx.package_identity;
  EXPECT_EQ(p.name, "ZORVIN");
  EXPECT_EQ(p.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(p.authors, "you");
  EXPECT_FALSE(p.description.empty());
  EXPECT_EQ(p.source_package, "app");

  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon_image);
  EXPECT_FALSE(ctx.global_api_scripts);
  ASSERT_TRUE(ctx.access_control);
  EXPECT_EQ(ctx.access_control->access_list().allowed.size(), 111u);
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html"));
}

// Rows from the top, amber ring upper right, cyan ring lower left, transparent
// background: a flipped, mirrored or premultiplied picture fails here.
TEST(ApplicationContext, DefaultWindowIconIsTheLogo) {
  const ApplicationContext ctx = build();
  ASSERT_TRUE(ctx.default_window_icon);
  const IconView& icon = *ctx.default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 channels gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[3], 0);  // the first pixel is transparent

  struct Colour {
    int count = 0;
    double x = 0, y = 0;  // sums, then the centroid
  } amber, cyan;
  int transparent = 0, premultiplied_looking = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Rows run top to bottom at four bytes per pixel: pixel x=1, y=2 starts at (2*32+1)*4 = 260,
      // and byte 3 of each group is alpha.
      const std::uint8_t* px = &icon.rgba[(y * 32 + x) * 4];
      if (px[3] == 0) ++transparent;
      // Pixels that are not nearly opaque stay out of the colour sums; a partly transparent pixel
      // whose colour channels are all below 128 counts as looking premultiplied.
      if (px[3] < 250) {
        // partly covered edge pixels keep their full colour
        premultiplied_looking +=
            px[3] > 0 && px[3] < 128 && std::max({px[0], px[1], px[2]}) < 128;
        continue;
      }
      // Opaque pixels are sorted by channel thresholds into amber (strong red, fair green, little
      // blue) or cyan (little red, strong green and blue); any other pixel is skipped.
      Colour* c = px[0] > 200 && px[1] > 120 && px[2] < 80   ? &amber
                  : px[0] < 60 && px[1] > 150 && px[2] > 180 ? &cyan
                                                             : nullptr;
      if (!c) continue;
      ++c->count;
      c->x += x;
      c->y += y;
    }
  EXPECT_GT(transparent, 300);
  EXPECT_LT(transparent, 800);
  ASSERT_GT(amber.count, 40);
  ASSERT_GT(cyan.count, 40);
  // Centroids use image coordinates, so a small mean y is near the top; the bounds 18 and 14 keep
  // a margin on either side of the middle.
  EXPECT_GT(amber.x / amber.count, 18);  // upper right
  EXPECT_LT(amber.y / amber.count, 14);
  EXPECT_LT(cyan.x / cyan.count, 14);  // lower left
  EXPECT_GT(cyan.y / cyan.count, 18);
  EXPECT_EQ(premultiplied_looking, 0);
}

TEST(ApplicationContext, BuiltTwiceIsEqualAndSharesOnlyConstantData) {
  const ApplicationContext a = build();
  const ApplicationContext b = build();
  EXPECT_EQ(a.config, b.config);
  EXPECT_EQ(a.package_identity, b.package_identity);
  EXPECT_EQ(a.app_icon, b.app_icon);
  EXPECT_EQ(a.global_api_scripts, b.global_api_scripts);
  EXPECT_EQ(a.tray_icon_image.has_value(), b.tray_icon_image.has_value());

  // the icon pixels: the same constant bytes
  ASSERT_TRUE(a.default_window_icon && b.default_window_icon);
  // Equal data pointers show that both icons view one constant pixel buffer rather than separate
  // copies.
  EXPECT_EQ(a.default_window_icon->rgba.data(),
            b.default_window_icon->rgba.data());

  // the access control: equal, but each context owns its own
  ASSERT_TRUE(a.access_control && b.access_control);
  EXPECT_NE(a.access_control.get(), b.access_control.get());
  EXPECT_EQ(*a.access_control, *b.access_control);

  // the provider: two heap objects over the same constant tables
  ASSERT_TRUE(a.assets && b.assets);
  EXPECT_NE(a.assets.get(), b.assets.get());
  const auto& da = a.assets->descriptor();
  const auto& db = b.assets->descriptor();
  // Same hash key and the same table, displacement and script-hash storage: the two providers read
  // shared constant tables.
  EXPECT_EQ(da.table.hash_key, db.table.hash_key);
  EXPECT_EQ(da.table.entries.data(), db.table.entries.data());
  EXPECT_EQ(da.table.entries.size(), db.table.entries.size());
  EXPECT_EQ(da.table.displacements.data(), db.table.displacements.data());
  EXPECT_EQ(da.script_hashes.data(), db.script_hashes.data());
  // the texts are owned copies, not views of the constants or each other
  EXPECT_NE(a.config.identifier.data(), b.config.identifier.data());
  EXPECT_NE(a.config.windows[0].title->data(),
            b.config.windows[0].title->data());
}

TEST(SemVer, ParsesStrictly) {
  EXPECT_EQ(*parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(*parse_semver("10.20.30-rc.1-x+build.05"),
            (SemVer{10, 20, 30, "rc.1-x", "build.05"}));
  // The largest value a 64-bit unsigned integer can hold is accepted; one more, in the bad list
  // below, overflows and is rejected.
  EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major,
            18446744073709551615ULL);
  // Rejected: missing or extra parts, leading zeros in numbers and in a numeric pre-release part,
  // empty pre-release, build or dotted parts, an underscore, surrounding spaces and a "v" prefix.
  for (std::string_view bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
        "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "a.b.c", "-1.2.3", "1.2.3 ",
        " 1.2.3", "18446744073709551616.0.0", "v1.2.3"}) {
    auto v = parse_semver(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_TRUE(v.error().starts_with("invalid version")) << v.error();
  }
}

TEST(Url, ParsesStrictly) {
  // Scheme and host are lowercased, and an empty path becomes "/" when printed back.
  auto u = parse_url("HTTP://LocalHost:3000");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "http://localhost:3000/");
  auto v6 = parse_url("http://[::1]:8080/a/b?x=1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 8080);
  EXPECT_EQ(v6->path, "/a/b");
  EXPECT_EQ(v6->query, "x=1");
  // Rejected: no scheme, an empty host, a port over 65535, an empty or non-numeric port, user
  // info, spaces, fragments, an unclosed bracket, a scheme starting with a digit and stray symbols
  // in the host.
  for (std::string_view bad :
       {"localhost:3000", "http://", "://x", "http://host:99999/",
        "http://host:/", "http://host:3o/", "http://user@host/",
        "http://host/a b", "http://host/#frag", "http://[::1/", "1http://x/",
        "http://ho$t/"}) {
    auto r = parse_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid URL")) << r.error();
  }
}

}  // namespace
}  // namespace zorvin::context
