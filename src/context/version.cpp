#include "context/version.hpp"

#include <charconv>

namespace zorvin::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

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

std::string Url::to_string() const {
  std::string s = scheme + "://" + host;
  if (has_port) s += ":" + std::to_string(port);
  s += path;
  if (!query.empty()) s += "?" + query;
  return s;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("invalid URL \"" + std::string(text) +
                           "\": " + std::string(why));
  };
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return fail("contains a blank or control character");

  Url url;
  const std::size_t sep = text.find("://");
  if (sep == text.npos || sep == 0) return fail("no scheme");
  if (!is_alpha(text[0])) return fail("bad scheme");
  for (char c : text.substr(0, sep)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return fail("bad scheme");
    url.scheme += lower(c);
  }

  std::string_view rest = text.substr(sep + 3);
  if (rest.find('#') != rest.npos) return fail("has a fragment");
  const std::size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == rest.npos ? std::string_view{} : rest.substr(auth_end);
  if (authority.find('@') != authority.npos) return fail("has user info");

  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == authority.npos) return fail("unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' &&
          c != '.')
        return fail("bad IPv6 address");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("junk after IPv6 address");
      port = after.substr(1);
      url.has_port = true;
    }
  } else if (const std::size_t colon = authority.find(':');
             colon != authority.npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    url.has_port = true;
  }
  if (host.empty() || host == "[]") return fail("no host");
  if (!host.starts_with('[')) {
    for (char c : host)
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_')
        return fail("bad host");
  }
  for (char c : host) url.host += lower(c);

  if (url.has_port) {
    unsigned value = 0;
    auto [end, ec] =
        std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() ||
        value > 65535)
      return fail("bad port");
    url.port = static_cast<std::uint16_t>(value);
  }

  const std::size_t q = rest.find('?');
  url.path = std::string(rest.substr(0, q));
  if (q != rest.npos) url.query = std::string(rest.substr(q + 1));
  if (url.path.empty()) url.path = "/";
  return url;
}

}  // namespace zorvin::context
