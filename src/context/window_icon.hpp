// The default window icon: 32 x 32 RGBA, not premultiplied, rows from the
// top. The pixels are generated from icons/source.mvg by tools/make-icons.
#pragma once

#include <cstdint>
#include <span>

namespace zorvin::context {

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 32;

std::span<const std::uint8_t> window_icon_rgba();

}  // namespace zorvin::context
