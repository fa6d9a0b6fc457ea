// The asset set generated from the page's static export at build time.
#pragma once

#include "assets/asset_table.hpp"

namespace zorvin::assets {
AssetSetDescriptor shipped_asset_set();
}
