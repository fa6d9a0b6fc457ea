/*
 * Exercises AssetProvider over the fixture and shipped asset sets: decoding by exact key, shared
 * streams for identical files, iteration order, script hashes for the Content-Security-Policy,
 * rejection of damaged Brotli streams and concurrent reads. The in-memory MemorySet supplies the
 * cases the fixture cannot, such as a stream that does not decode.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_provider.hpp"
#include "assets/shipped.hpp"
#include "memory_set.hpp"

namespace zorvin::assets {
namespace {

using testing::fixture_asset_set;
using testing::fixture_file;

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(AssetProvider, GetDecodesTheFileAndMissesUnknownKeys) {
  const AssetProvider provider(fixture_asset_set());
  auto index = provider.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(text(*index), fixture_file("index.html"));
  auto font = provider.get("/assets/font.woff2");
  ASSERT_TRUE(font);
  EXPECT_EQ(text(*font), fixture_file("assets/font.woff2"));
  // Lookup is exact: no slash is added, case is not folded and a trailing slash is not dropped.
  EXPECT_FALSE(provider.get("index.html"));  // keys begin with "/"
  EXPECT_FALSE(provider.get("/INDEX.HTML"));
  EXPECT_FALSE(provider.get("/index.html/"));
}

TEST(AssetProvider, IdenticalFilesShareOneStream) {
  const AssetProvider provider(fixture_asset_set());
  const auto& table = provider.descriptor().table;
  // Yields the address of a record's compressed bytes, so equal results mean one shared stream.
  auto stream = [&](std::string_view path) {
    auto e = find_entry(table, path);
    EXPECT_TRUE(e) << path;
    return e ? e->compressed.data() : nullptr;
  };
  EXPECT_EQ(stream("/index.txt"), stream("/route/full.txt"));
  EXPECT_EQ(stream("/favicon.ico"), stream("/assets/favicon-3f9a.ico"));
  EXPECT_EQ(stream("/404.html"), stream("/_not-found.html"));
  EXPECT_NE(stream("/index.txt"), stream("/route/tree.txt"));
}

TEST(AssetProvider, IterateGivesEveryRecordInTableOrderStillCompressed) {
  const AssetProvider provider(fixture_asset_set());
  const auto& entries = provider.descriptor().table.entries;
  const auto all = provider.iterate();
  ASSERT_EQ(all.size(), entries.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].first, entries[i].path);
    // Equal data pointers show that iterate hands out the stored compressed bytes, not decoded
    // copies.
    EXPECT_EQ(all[i].second.data(), entries[i].compressed.data());
  }
}

TEST(AssetProvider, CspHashesAreTheScriptsInPathOrder) {
  const AssetProvider provider(fixture_asset_set());
  const auto hashes = provider.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].directive, CspDirective::script);
  EXPECT_EQ(hashes[0].hash_source,  // /assets/app.js
            "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='");
  EXPECT_EQ(hashes[1].hash_source,  // /assets/chunk.js
            "'sha256-YKWIw46Gpjs2vkzzvtUzIYvVDEE6LqGnp58WPTsrg9w='");
  // 53 characters: "'sha256-" is 8, the base64 of a 32-byte digest is 44, and the closing quote is
  // 1.
  EXPECT_EQ(hashes[0].hash_source.size(), 53u);
  // A path with no page hashes still gets the two script hashes.
  EXPECT_EQ(provider.csp_hashes("/other.html").size(), 2u);  // no page hashes
  EXPECT_TRUE(provider.descriptor().page_hashes.entries.empty());
  EXPECT_EQ(provider.descriptor().page_hashes.hash_key,
            provider.descriptor().table.hash_key);
}

TEST(AssetProvider, DamagedStreamsDecodeToNothing) {
  std::mt19937 rng(7);
  std::string big(300000, '\0');  // many 4,096-byte steps
  // A fixed seed makes the input, and so the compressed stream, the same on every run.
  for (char& c : big) c = static_cast<char>('a' + rng() % 3);
  const auto* b = reinterpret_cast<const std::uint8_t*>(big.data());
  const auto stream = assetgen::brotli_compress({b, big.size()}, 5);

  auto decoded = decode_brotli(stream);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(text(*decoded), big);

  const std::span<const std::uint8_t> whole(stream);
  // Each kind of damage below must make decoding fail: a missing last byte, no input, one byte too
  // many, or four 0xff bytes.
  EXPECT_FALSE(decode_brotli(whole.first(whole.size() - 1)));  // truncated
  EXPECT_FALSE(decode_brotli({}));
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(decode_brotli(trailing));  // bytes after the stream
  auto flipped = stream;
  flipped[flipped.size() / 2] ^= 0x5a;
  const auto garbled = decode_brotli(flipped);
  // A flipped byte may fail or decode to something else, but it must never yield the input.
  EXPECT_TRUE(!garbled || text(*garbled) != big);  // never the original
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(decode_brotli(junk));

  testing::MemorySet set(
      {{"/index.html", "<!doctype html>"}, {"/bad.txt", "x", true}});
  const AssetProvider provider(set.descriptor());
  EXPECT_FALSE(provider.get("/bad.txt"));
  EXPECT_TRUE(provider.get("/index.html"));
}

TEST(AssetProvider, ConcurrentGetsEachDecodeTheirOwnCopy) {
  const AssetProvider provider(fixture_asset_set());
  const std::string expected = fixture_file("assets/logo.png");
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so no two threads write the same int.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto bytes = provider.get("/assets/logo.png");
        good[t] += bytes && text(*bytes) == expected;
      }
    });
  for (auto& t : threads) t.join();
  // 8 threads × 50 reads, and every read must match the file.
  for (int g : good) EXPECT_EQ(g, 50);
}

// The real page: every record is at its own index and decodes, and the script
// hashes cover exactly the ".js" files.
TEST(ShippedAssetSet, EveryRecordIsFoundAndDecodes) {
  const AssetProvider provider(shipped_asset_set());
  const auto& table = provider.descriptor().table;
  ASSERT_FALSE(table.entries.empty());
  // The shipped table keeps the rule of one pair per five records.
  EXPECT_EQ(table.displacements.size(), (table.entries.size() + 4) / 5);
  std::size_t scripts = 0;
  for (const AssetEntry& e : table.entries) {
    auto found = find_entry(table, e.path);
    ASSERT_TRUE(found) << e.path;
    // The same data pointer shows that lookup returned this very record, not another with equal
    // text.
    EXPECT_EQ(found->path.data(), e.path.data());
    EXPECT_TRUE(provider.get(e.path)) << e.path;
    scripts += e.path.ends_with(".js");
  }
  EXPECT_TRUE(provider.get("/index.html"));
  // There is one script hash for each ".js" record, by count.
  EXPECT_EQ(provider.descriptor().script_hashes.size(), scripts);
}

}  // namespace
}  // namespace zorvin::assets
