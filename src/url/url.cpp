/*
 * Parses strict URL text in one forward pass. It rejects blanks and control bytes, takes the
 * scheme via scheme_length, cuts the authority at the first "/" or "?", then separates host and
 * port (bracketed IPv6 on its own path). The remainder is split into path and query. Every error
 * repeats the whole text with a reason; to_string reassembles the fields.
 */
#include "url/url.hpp"

#include <charconv>

namespace zorvin::url {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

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
  // Bytes at 0x80 and above pass because of the unsigned cast; everything later can assume no
  // whitespace.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return fail("contains a blank or control character");

  Url url;
  const std::size_t sep = scheme_length(text);
  if (sep == 0) return fail("no scheme");
  for (char c : text.substr(0, sep)) url.scheme += lower(c);

  std::string_view rest = text.substr(sep + 3);
  if (rest.find('#') != rest.npos) return fail("has a fragment");
  const std::size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  // rest keeps its leading "/" or "?" so the path/query split below sees it.
  rest = auth_end == rest.npos ? std::string_view{} : rest.substr(auth_end);
  if (authority.find('@') != authority.npos) return fail("has user info");

  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == authority.npos) return fail("unclosed IPv6 address");
    // For "[::1]:8080", close is 4, host becomes "[::1]" and after is ":8080".
    host = authority.substr(0, close + 1);
    // Only the text inside the brackets is checked; "[]" gives an empty loop and is refused as
    // having no host.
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
    // Host characters exclude ':', so with a second colon the extra text lands in port and fails
    // the end check.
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
    // from_chars refuses signs and blanks, the end check refuses trailing text, and "65536"
    // exceeds the bound.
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

}  // namespace zorvin::url
