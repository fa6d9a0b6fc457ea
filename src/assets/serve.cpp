/*
 * Turns a request URL into a response drawn from an AssetProvider. The URL loses its query,
 * fragment and any scheme and authority. It is then percent-decoded, with invalid UTF-8 replaced,
 * and normalised into keys by asset_key. serve_asset tries four candidate keys in order and labels
 * the first hit with media_type. When all four miss, the answer is status 500 with a plain-text
 * body.
 */
#include "assets/serve.hpp"

#include <array>
#include <optional>

#include "assets/media_type.hpp"
#include "url/url.hpp"

namespace zorvin::assets {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Returns -1 for a non-hex character; the caller decodes only when both digits are 0 or more.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i], or 0 with *bad set to the
// length of its maximal invalid prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len;
  // Only the second byte gets this narrowed range; the third and fourth bytes just need the
  // 10xxxxxx form.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above reach the else branch and are counted as one bad
  // byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  std::size_t k = 1;
  // The loop also stops at the end of the string, so k ends up as the length of the valid prefix.
  // For example, "\xE2\x82" at the end gives k = 2 < 3, so bad = 2 and both bytes become a single
  // U+FFFD.
  for (; k < len && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) break;
  }
  if (k == len) return len;
  *bad = k;
  return 0;
}

// Cuts at the first "?" or "#" and drops a "scheme://authority" prefix.
std::string_view url_path(std::string_view url) {
  // When neither character is present, find returns npos and substr keeps the whole string.
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t sep = zorvin::url::scheme_length(url);
  // A zero length is treated as "no scheme", and the whole string is the path.
  if (sep == 0) return url;
  const std::size_t path = url.find('/', sep + 3);
  // An authority with no "/" after it yields an empty path, which request_path turns into
  // "index.html".
  return path == std::string_view::npos ? std::string_view{} : url.substr(path);
}

// The path the lookup and the media type start from ("index.html" for the
// root).
std::string request_path(std::string_view url) {
  std::string_view raw = url_path(url);
  // One trailing slash is removed, and this happens before decoding, so an encoded "%2F" at the
  // end stays in the path.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

}  // namespace

// Works in two passes: first decode the escapes into raw bytes, then check those bytes as UTF-8. A
// decoded "%2F" becomes a real "/", which asset_key then splits on.
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be inside the text, so a trailing "%4" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }

  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(bytes, i, &bad);
    if (len) {
      out.append(bytes, i, len);
      i += len;
    } else {
      // bad is at least 1, so i always advances and the loop ends.
      out += REPLACEMENT;
      i += bad;
    }
  }
  return out;
}

// The loop runs while start <= size, so the part after the last separator is included. For
// example, "a//./b\c" gives "/a/b/c", and an empty path gives "/".
std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

AssetResponse serve_asset(std::string_view /*method*/, std::string_view url,
                          std::string_view origin,
                          const AssetProvider& provider) {
  const std::string path = request_path(url);

  // For the path "docs", the candidates are tried in the order "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html".
  const std::array<std::string, 4> candidates{
      asset_key(path), asset_key(path + ".html"),
      asset_key(path + "/index.html"), asset_key("index.html")};
  std::optional<std::vector<std::uint8_t>> found;
  // Assigning inside the condition keeps the first hit and stops the search there.
  for (const std::string& key : candidates)
    if ((found = provider.get(key))) break;

  AssetResponse response;
  if (!found) {
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", std::string(origin)}};
    const std::string text = "asset not found: " + path;
    response.body.assign(text.begin(), text.end());
    return response;
  }
  // The type comes from the request path and the bytes, not from the key that matched. The origin
  // is echoed in both the success and the error branch.
  response.headers = {{"Content-Type", std::string(media_type(path, *found))},
                      {"Access-Control-Allow-Origin", std::string(origin)}};
  response.body = std::move(*found);
  return response;
}

}  // namespace zorvin::assets
