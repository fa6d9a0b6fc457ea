/*
 * Parses semantic version text into a SemVer. The text is split at the first '+' for build
 * metadata, then at the first '-' of the rest for the pre-release part. Each of these is checked
 * by check_identifiers. The remaining core must be three dot-separated numbers, each read by
 * parse_number. Every error carries the full input text.
 */
#include "context/version.hpp"

#include <charconv>

namespace zorvin::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Checking the digits first means from_chars only ever sees digits, so its one remaining failure
// is overflow. "0" is accepted; "01" is rejected.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view what) {
  if (part.empty()) return std::unexpected(std::string(what) + " is empty");
  for (char c : part)
    if (!is_digit(c))
      return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc{} || end != part.data() + part.size())
    return std::unexpected(std::string(what) + " is too large");
  return n;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones (pre-release only)
// without leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view s,
                                                   bool numeric_rule,
                                                   std::string_view what) {
  // A trailing dot, a doubled dot or an empty section gives an empty identifier. For example,
  // "1.2.3-" leaves pre empty and is rejected.
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty())
      return std::unexpected(std::string(what) + " has an empty identifier");
    bool all_digits = true;
    for (char c : id) {
      if (!is_digit(c) && !is_alpha(c) && c != '-')
        return std::unexpected(std::string(what) + " has an invalid character");
      all_digits = all_digits && is_digit(c);
    }
    // Only pre-release identifiers are held to this rule, so the build metadata "001" passes.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0')
      return std::unexpected(std::string(what) + " has a leading zero");
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("invalid version \"" + std::string(text) +
                           "\": " + why);
  };
  SemVer v;
  std::string_view core = text;
  // '+' is split off first, so a '-' inside build metadata is not read as a pre-release. For
  // example, "1.0.0+a-b" gives build "a-b" and an empty pre.
  if (const std::size_t plus = core.find('+'); plus != core.npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false, "build metadata"); !ok)
      return fail(ok.error());
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != core.npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (auto ok = check_identifiers(v.pre, true, "pre-release"); !ok)
      return fail(ok.error());
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major version", "minor version", "patch version"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == core.npos))
      return fail("expected major.minor.patch");
    auto n = parse_number(core.substr(0, dot), names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
    core = dot == core.npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

}  // namespace zorvin::context
