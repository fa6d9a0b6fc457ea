// Semantic versions (major.minor.patch[-pre][+build]) and the strict URL form
// the configuration uses.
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

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 0;
  bool has_port = false;
  std::string path;   // at least "/"
  std::string query;  // without "?"; empty when absent
  friend bool operator==(const Url&, const Url&) = default;
  std::string to_string() const;
};

// "scheme://host[:port][/path][?query]", nothing else (no user info, no
// fragment, no spaces or control characters).
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace zorvin::context
