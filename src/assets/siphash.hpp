// SipHash-1-3 with 128-bit output (one compression round, three finalization
// rounds), as the asset table's perfect hash uses it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvin::assets {

struct Hash128 {
  std::uint64_t first;   // output bytes 0..7, little-endian
  std::uint64_t second;  // output bytes 8..15, little-endian
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1,
                      std::string_view bytes);

}  // namespace zorvin::assets
