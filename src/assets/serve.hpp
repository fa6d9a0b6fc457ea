// The local-origin serving rules: one pure function from a request to its
// answer, so the platform's scheme handler only has to call it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_provider.hpp"

namespace zorvin::assets {

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<std::uint8_t> body;
};

// method is not looked at; url may be absolute ("zorvin://localhost/x?y") or a
// bare path; origin is the requesting window's origin.
AssetResponse serve_asset(std::string_view method, std::string_view url,
                          std::string_view origin,
                          const AssetProvider& provider);

}  // namespace zorvin::assets
