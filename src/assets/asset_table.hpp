// The constant page-file tables and their perfect-hash lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zorvin::assets {

struct AssetEntry {
  std::string_view path;                     // "/index.html"
  std::span<const std::uint8_t> compressed;  // one whole Brotli stream
};

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const AssetEntry> entries;  // record i holds the path of index i
};

enum class CspDirective : std::uint8_t { script = 0, style = 1 };

struct CspHashEntry {
  CspDirective directive;
  std::string_view hash_source;  // 'sha256-<base64>'
};

struct PageHashes {
  std::string_view path;
  std::span<const CspHashEntry> hashes;
};

struct PageHashTable {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const PageHashes> entries;
};

struct AssetSetDescriptor {
  AssetTable table;
  std::span<const CspHashEntry> script_hashes;
  PageHashTable page_hashes;
};

// Index of a path under a hash key and displacement table (no bounds given
// by the caller: count is the record count).
std::uint32_t asset_index(std::uint64_t hash_key,
                          std::span<const DisplacementPair> displacements,
                          std::size_t count, std::string_view path);

// One hash, one displacement step, one comparison; never allocates.
std::optional<AssetEntry> find_entry(const AssetTable& table,
                                     std::string_view path);

}  // namespace zorvin::assets
