// Serves decoded page files out of the constant asset set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace zorvin::assets {

class AssetProvider {
 public:
  explicit AssetProvider(AssetSetDescriptor descriptor);

  void setup() const {}
  // key: a path made by asset_key(). None when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every record in table order, still compressed.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
  iterate() const;
  std::vector<CspHashEntry> csp_hashes(std::string_view page_path) const;

  const AssetSetDescriptor& descriptor() const { return descriptor_; }

 private:
  AssetSetDescriptor descriptor_;
};

}  // namespace zorvin::assets
