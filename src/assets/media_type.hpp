// Media type of a served file: file signature first, then the extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zorvin::assets {

// The type a known binary or HTML signature gives; none for anything else,
// plain text included.
std::optional<std::string_view> sniff_media_type(
    std::span<const std::uint8_t> bytes);

// By the text after the path's last "." (letter case counts).
std::string_view media_type_by_extension(std::string_view path);

// A ".svg" path by its extension alone; otherwise the signature, and the
// extension when the signature says nothing.
std::string_view media_type(std::string_view path,
                            std::span<const std::uint8_t> bytes);

}  // namespace zorvin::assets
