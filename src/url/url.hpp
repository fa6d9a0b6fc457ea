// The strict URL form the configuration uses, and the scheme rule that the
// serving rules share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zorvin::url {

// The length of the scheme that text begins with, when "://" follows it: a
// letter, then letters, digits, "+", "-" or "."; 0 when there is none.
constexpr std::size_t scheme_length(std::string_view text) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !alpha(text[0])) return 0;
  for (char c : text.substr(1, sep - 1))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  return sep;
}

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

}  // namespace zorvin::url
