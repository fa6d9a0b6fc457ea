// The asset set generated from the page's static export at build time (or,
// in the test-flavour executable, from the test flavour of the page).
#pragma once

#include "assets/asset_table.hpp"

namespace zorvin::assets {
AssetSetDescriptor shipped_asset_set();
}
