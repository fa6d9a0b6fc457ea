// Serves decoded page files out of the constant asset set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace zorvin::assets {

// Read-only after construction; get() may run on several threads at once
// (each call has its own decoder state and buffer, no locks).
class AssetProvider {
 public:
  explicit AssetProvider(AssetSetDescriptor descriptor)
      : descriptor_(descriptor) {}

  // Called once after the configured window exists; nothing to set up.
  void setup() const {}
  // key: a path made by asset_key(). None when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every record in table order, still compressed.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
  iterate() const;
  // The set's script hashes, then those held for this page alone.
  std::vector<CspHashEntry> csp_hashes(std::string_view page_path) const;

  const AssetSetDescriptor& descriptor() const { return descriptor_; }

 private:
  AssetSetDescriptor descriptor_;
};

// Decodes one whole Brotli stream: the buffer starts with the compressed
// length as its capacity and grows by 4,096-byte decoding steps. None when the
// stream is damaged, truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> decode_brotli(
    std::span<const std::uint8_t> stream);

}  // namespace zorvin::assets
