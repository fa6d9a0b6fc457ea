// The unit tests run start-up without the page: an empty asset set.
#include "assets/shipped.hpp"

namespace zorvin::assets {
AssetSetDescriptor shipped_asset_set() { return {}; }
}  // namespace zorvin::assets
