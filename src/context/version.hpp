// Semantic versions (major.minor.patch[-pre][+build]).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zorvin::context {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // empty when absent
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Rejects leading zeros, empty or invalid identifiers and numbers that do not
// fit 64 bits.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace zorvin::context
