/*
 * Checks serve_asset end to end against the fixture set: which file a request gets, the two
 * response headers, the 500 answer of a set without index.html, and the helpers asset_key and
 * percent_decode_lossy. Each case compares the body with the fixture file read from disk, so a
 * wrong pick or wrong decoding fails. The tests show the lookup order: the exact key, then the key
 * with ".html" added, then "/index.html", skipping any candidate whose stream does not decode.
 */
#include "assets/serve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_set.hpp"

namespace zorvin::assets {
namespace {

using testing::fixture_asset_set;
using testing::fixture_file;

// Passed as the request origin and expected back in Access-Control-Allow-Origin.
constexpr std::string_view ORIGIN = "zorvin://localhost";

std::string body(const AssetResponse& r) {
  return {r.body.begin(), r.body.end()};
}

// Exactly two headers, in this order, and never a Content-Security-Policy.
void expect_headers(const AssetResponse& r, std::string_view type) {
  // The size check is fatal, so [0] and [1] are never read past the end.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].first, "Content-Type");
  EXPECT_EQ(r.headers[0].second, type);
  EXPECT_EQ(r.headers[1].first, "Access-Control-Allow-Origin");
  EXPECT_EQ(r.headers[1].second, ORIGIN);
}

struct Case {
  std::string_view method;
  std::string_view url;
  std::string_view file;  // in the fixture folder
  std::string_view type;
};

TEST(ServeAsset, RequestsGetTheirFileOrTheIndexPage) {
  // Every request answers 200 whatever its method. The query and fragment are cut at the first "?"
  // or "#", percent-escapes are decoded and the key rule is applied; a key that matches no record,
  // such as one keeping "..", a NUL or replacement characters, gets the index page. The media type
  // comes from the content's signature first, so "/route/page.txt" gets text/html.
  const Case cases[] = {
      // the root and empty paths
      {"GET", "/", "index.html", "text/html"},
      {"GET", "", "index.html", "text/html"},
      {"GET", "zorvin://localhost", "index.html", "text/html"},
      {"GET", "zorvin://localhost/", "index.html", "text/html"},
      {"GET", "zorvin://localhost/data.json", "data.json", "application/json"},
      {"GET", "/index.html?x=1#top", "index.html", "text/html"},
      {"GET", "/data.json#x?y", "data.json", "application/json"},
      // unknown routes, whatever the method
      {"GET", "/chat", "index.html", "text/html"},
      {"GET", "/settings/", "index.html", "text/html"},
      {"POST", "/api/transcribe", "index.html", "text/html"},
      {"DELETE", "/api/chat", "index.html", "text/html"},
      {"GET", "/assets", "index.html", "text/html"},
      // letter case counts; the index answers, sniffed as HTML
      {"GET", "/INDEX.HTML", "index.html", "text/html"},
      {"GET", "/DATA.JSON", "index.html", "text/html"},
      // the ".html" fall-back
      {"GET", "/404", "404.html", "text/html"},
      {"GET", "/_not-found", "_not-found.html", "text/html"},
      // percent-escapes are decoded before the lookup
      {"GET", "/index%2Ehtml", "index.html", "text/html"},
      {"GET", "/data%2ejson", "data.json", "application/json"},
      {"GET", "/with%20space.txt", "with space.txt", "text/plain"},
      {"GET", "/%C3%BCn%C3%AF.txt", "ünï.txt", "text/plain"},
      {"GET", "/data.json%", "index.html", "text/html"},
      {"GET", "/%zzdata.json", "index.html", "text/html"},
      // the key rule: empty and "." components go, ".." stays, "\" splits
      {"GET", "/data.json/", "data.json", "application/json"},
      {"GET", "//data.json", "data.json", "application/json"},
      {"GET", "/./assets/./app.js", "assets/app.js", "text/javascript"},
      {"GET", "/assets\\app.js", "assets/app.js", "text/javascript"},
      {"GET", "/assets%5Capp.js", "assets/app.js", "text/javascript"},
      {"GET", "/assets/../data.json", "index.html", "text/html"},
      {"GET", "/../../etc/passwd", "index.html", "text/html"},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "index.html", "text/html"},
      {"GET", "/data.json%00", "index.html", "text/html"},
      {"GET", "/%FF%FE%C3", "index.html", "text/html"},
      // media types: signature first, then the extension
      {"GET", "/assets/font.woff2", "assets/font.woff2",
       "application/font-woff"},
      {"GET", "/downloads/ZORVIN-Setup.exe?dl=1", "downloads/ZORVIN-Setup.exe",
       "application/vnd.microsoft.portable-executable"},
      {"GET", "/index.txt", "index.txt", "text/plain"},
      {"GET", "/route/page.txt", "route/page.txt", "text/html"},
      {"GET", "/logo.svg", "logo.svg", "image/svg+xml"},
      {"GET", "/favicon.ico", "favicon.ico", "image/vnd.microsoft.icon"},
      {"GET", "/assets/logo.png", "assets/logo.png", "image/png"},
      {"GET", "/assets/style.css", "assets/style.css", "text/css"},
      {"GET", "/assets/app.js", "assets/app.js", "text/javascript"},
      {"GET", "/LICENSE", "LICENSE", "application/octet-stream"},
  };
  const AssetProvider provider(fixture_asset_set());
  for (const Case& c : cases) {
    // Names the request in any failure message from the checks below.
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.url));
    const AssetResponse r = serve_asset(c.method, c.url, ORIGIN, provider);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body(r), fixture_file(std::string(c.file)));
    expect_headers(r, c.type);
  }
}

TEST(ServeAsset, IdenticalFilesServeIdenticalBytes) {
  const AssetProvider provider(fixture_asset_set());
  auto get = [&](std::string_view url) {
    return body(serve_asset("GET", url, ORIGIN, provider));
  };
  // Files stored as one stream serve equal bodies.
  EXPECT_EQ(get("/index.txt"), get("/route/full.txt"));
  EXPECT_EQ(get("/favicon.ico"), get("/assets/favicon-3f9a.ico"));
}

TEST(ServeAsset, APathLandingOnAnotherRecordIsNotFound) {
  const AssetProvider provider(fixture_asset_set());
  const AssetTable& table = provider.descriptor().table;
  // Every index holds a record, so an absent path always lands on one.
  const std::uint32_t i = asset_index(table.hash_key, table.displacements,
                                      table.entries.size(), "/INDEX.HTML");
  // So find_entry must compare the stored path; the index alone would hand out the wrong file.
  EXPECT_NE(table.entries[i].path, "/INDEX.HTML");
  EXPECT_FALSE(find_entry(table, "/INDEX.HTML"));
}

TEST(ServeAsset, DamagedStreamFallsBackToTheNextCandidate) {
  testing::MemorySet set({{"/index.html", "<!doctype html>index"},
                          {"/page", "raw", true},
                          {"/page.html", "<p>page</p>"}});
  const AssetProvider provider(set.descriptor());
  // The damaged exact match for "/page" is skipped, and "/page.html" answers as text/html.
  const AssetResponse r = serve_asset("GET", "/page", ORIGIN, provider);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r), "<p>page</p>");
  expect_headers(r, "text/html");
}

TEST(ServeAsset, ASetWithoutIndexAnswers500) {
  testing::MemorySet set({{"/app.js", "1"}, {"/style.css", "b{}"}});
  const AssetProvider provider(set.descriptor());
  const AssetResponse found = serve_asset("GET", "/app.js", ORIGIN, provider);
  EXPECT_EQ(found.status, 200);
  // Without an index the last fallback fails, so unknown paths answer 500 with the key minus its
  // leading slash: "/" reports index.html, and "/a/b/?q" loses its query and trailing slash to
  // give "a/b".
  for (auto [url, text] : {std::pair{"/missing", "asset not found: missing"},
                           std::pair{"/", "asset not found: index.html"},
                           std::pair{"/a/b/?q", "asset not found: a/b"}}) {
    const AssetResponse r = serve_asset("POST", url, ORIGIN, provider);
    EXPECT_EQ(r.status, 500) << url;
    EXPECT_EQ(body(r), text);
    expect_headers(r, "text/plain");
  }
}

TEST(ServeAsset, TheRequestingOriginIsEchoed) {
  const AssetProvider provider(fixture_asset_set());
  const AssetResponse r =
      serve_asset("GET", "/", "http://localhost:1420", provider);
  ASSERT_EQ(r.headers.size(), 2u);
  // The origin header repeats whatever origin the caller passed, not a fixed one.
  EXPECT_EQ(r.headers[1].second, "http://localhost:1420");
}

TEST(AssetKey, FollowsTheKeyRule) {
  // Each result starts with one "/"; empty and "." components are dropped, backslashes split like
  // slashes and ".." stays as text, so "/a/../b" is its own key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"/a//b/./c/", "/a/b/c"},
      {"a\\b\\\\c", "/a/b/c"},
      {"/a/../b", "/a/../b"},
      {"./.", "/"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(asset_key(in), out) << in;
}

TEST(PercentDecode, ReplacesInvalidUtf8) {
  // Escapes with fewer than two hex digits stay as written. Decoded bytes that are not valid UTF-8
  // become U+FFFD: one for a cut sequence, and one per byte for a surrogate, an overlong form or a
  // value past U+10FFFF. A decoded NUL is kept.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%41%2e%2F", "A./"},
      {"%", "%"},
      {"%4", "%4"},
      {"%g1", "%g1"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\uFFFD"},
      {"%C3", "\uFFFD"},
      {"%C3x", "\uFFFDx"},
      {"%E2%82", "\uFFFD"},  // one replacement for the cut sequence
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is three bad bytes
      {"%C0%AF", "\uFFFD\uFFFD"},           // overlong "/"
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a%00b", std::string_view("a\0b", 3)},
  };
  for (auto [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

}  // namespace
}  // namespace zorvin::assets
