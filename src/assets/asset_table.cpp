/*
 * Locates a path's record in either constant table with one SipHash and one displacement step,
 * then confirms the hit by comparing the stored path.
 */
#include "assets/asset_table.hpp"

#include "assets/siphash.hpp"

namespace zorvin::assets {
namespace {

// Shared by both tables: no probing, a path that is not in the table ends
// after one comparison.
template <class Entry>
const Entry* lookup(std::uint64_t hash_key,
                    std::span<const DisplacementPair> displacements,
                    std::span<const Entry> entries, std::string_view path) {
  // Empty tables return here because asset_index takes a modulus by both sizes, which must not be
  // zero.
  if (displacements.empty() || entries.empty()) return nullptr;
  const Entry& e =
      entries[asset_index(hash_key, displacements, entries.size(), path)];
  // The index is defined for any string, so an absent path lands on some other record and is
  // rejected by this comparison.
  return e.path == path ? &e : nullptr;
}

}  // namespace

HashParts hash_parts(std::uint64_t hash_key, std::string_view path) {
  const Hash128 h = siphash13_128(0, hash_key, path);
  // g is the high half and f1 the low half of the first 64 bits, and f2 is the low half of the
  // second; the upper 32 bits of the second half are unused.
  return {static_cast<std::uint32_t>(h.first >> 32),
          static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

std::uint32_t asset_index(std::uint64_t hash_key,
                          std::span<const DisplacementPair> displacements,
                          std::size_t count, std::string_view path) {
  const HashParts h = hash_parts(hash_key, path);
  return displaced_index(h, displacements[h.g % displacements.size()], count);
}

std::optional<AssetEntry> find_entry(const AssetTable& table,
                                     std::string_view path) {
  if (const AssetEntry* e =
          lookup(table.hash_key, table.displacements, table.entries, path))
    return *e;
  return std::nullopt;
}

std::optional<PageHashes> find_page_hashes(const PageHashTable& table,
                                           std::string_view path) {
  if (const PageHashes* e =
          lookup(table.hash_key, table.displacements, table.entries, path))
    return *e;
  return std::nullopt;
}

}  // namespace zorvin::assets
