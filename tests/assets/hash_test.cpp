/*
 * Checks the perfect-hash lookup: asset_index against fixed figures, find_entry on empty tables,
 * and tables built by the generator's search for several path counts.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "asset_set_builder.hpp"
#include "assets/asset_table.hpp"

namespace zorvin::assets {
namespace {

constexpr std::uint64_t SHIPPED_KEY = 0xe207de9eb6020399ULL;
constexpr DisplacementPair SHIPPED_PAIRS[] = {
    {3, 13}, {0, 2}, {0, 0}, {1, 0}, {11, 6}, {10, 4}, {4, 14}, {0, 19}};

TEST(AssetHash, MatchesTheShippedTableFigures) {
  // Fixed results pin the index function, so any change to it fails here; the 8 pairs fit (37 + 4)
  // / 5.
  EXPECT_EQ(asset_index(SHIPPED_KEY, SHIPPED_PAIRS, 37, "/index.html"), 5u);
  EXPECT_EQ(asset_index(SHIPPED_KEY, SHIPPED_PAIRS, 37, "abc"), 3u);
}

TEST(AssetHash, EmptyDisplacementsFindNothing) {
  const AssetEntry only[] = {{"/index.html", {}}};
  // Without displacements nothing is found, even when a record exists.
  EXPECT_FALSE(find_entry({SHIPPED_KEY, {}, only}, "/index.html"));
  EXPECT_FALSE(find_entry({}, "/index.html"));
}

// The search must give every path its own record for any count, with one
// displacement pair per five paths, and find_entry must then find each path.
TEST(AssetHash, GeneratedTablesArePerfect) {
  // Counts 4, 5 and 6 fall on either side of the five-paths-per-pair boundary.
  for (std::size_t n : {1u, 4u, 5u, 6u, 37u, 250u}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i)
      paths.push_back("/static/chunk-" + std::to_string(i * 7919) + ".js");
    std::string error;
    auto hash = assetgen::build_perfect_hash(paths, &error);
    ASSERT_TRUE(hash) << error;
    // One pair per five paths, rounded up: 6 paths give 2 pairs, 250 give 50.
    EXPECT_EQ(hash->displacements.size(), (n + 4) / 5);

    std::vector<AssetEntry> entries(n);
    std::set<std::uint32_t> used;
    for (std::size_t i = 0; i < n; ++i) {
      used.insert(hash->index_of[i]);
      entries[hash->index_of[i]] = {paths[i], {}};
    }
    // n distinct indexes for n paths, so no two paths share a record.
    EXPECT_EQ(used.size(), n);
    const AssetTable table{hash->hash_key, hash->displacements, entries};
    for (const std::string& p : paths) {
      auto e = find_entry(table, p);
      ASSERT_TRUE(e) << p;
      EXPECT_EQ(e->path, p);
    }
    EXPECT_FALSE(find_entry(table, "/static/absent.js"));
  }
}

}  // namespace
}  // namespace zorvin::assets
