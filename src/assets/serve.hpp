// The local-origin serving rules: one pure function from a request to its
// answer, so the platform's scheme handler only has to call it.
#pragma once

#include <cstdint>
#include <span>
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
// bare path; origin is the requesting window's origin. Never touches the
// filesystem: every path gets a file of the set, the index page, or (in a set
// without "/index.html") a 500 answer.
AssetResponse serve_asset(std::string_view method, std::string_view url,
                          std::string_view origin,
                          const AssetProvider& provider);

// The key rule: "/" + the components split at "/" and "\", with empty and "."
// components dropped and ".." kept as it is.
std::string asset_key(std::string_view path);

// Percent-decodes (a "%" without two hex digits stays as it is), then replaces
// every maximal invalid UTF-8 sequence with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace zorvin::assets
