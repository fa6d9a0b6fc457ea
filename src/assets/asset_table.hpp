// The constant page-file tables and their perfect-hash lookup.
#pragma once

#include <cstddef>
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

// The three numbers a path's hash contributes to its index.
struct HashParts {
  std::uint32_t g;   // chooses the displacement pair
  std::uint32_t f1;  // multiplied by d1
  std::uint32_t f2;  // added to d2
};

// SipHash-1-3 (128-bit output) of the path under the key
// [eight zero bytes, hash_key little-endian], split into g, f1, f2.
HashParts hash_parts(std::uint64_t hash_key, std::string_view path);

// (d2 + f1 * d1 + f2) mod 2^32, then mod count.
inline std::uint32_t displaced_index(const HashParts& h,
                                     const DisplacementPair& d,
                                     std::size_t count) {
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps mod 2^32
  return static_cast<std::uint32_t>(mixed % count);
}

// Index of a path under a hash key and displacement table; count is the
// record count. Both spans and count must be non-empty.
std::uint32_t asset_index(std::uint64_t hash_key,
                          std::span<const DisplacementPair> displacements,
                          std::size_t count, std::string_view path);

// One hash, one displacement step, one comparison; never allocates.
std::optional<AssetEntry> find_entry(const AssetTable& table,
                                     std::string_view path);

// The same lookup over the per-page hash table.
std::optional<PageHashes> find_page_hashes(const PageHashTable& table,
                                           std::string_view path);

}  // namespace zorvin::assets
