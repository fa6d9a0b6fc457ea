/*
 * Works out the media type of a served file from its leading bytes and its path. sniff_media_type
 * tries the signature table in order, then the two RIFF forms, then an HTML test.
 * media_type_by_extension maps the text after the path's last dot through a small table.
 * media_type chooses between the two. Every table is constexpr, so no state is shared, and each
 * returned view points at a literal that outlives the call.
 */
#include "assets/media_type.hpp"

#include <array>
#include <cstring>

namespace zorvin::assets {
namespace {

// The size check runs first, so memcmp only runs when all of sig fits at offset `at` and never
// reads past the span.
bool starts_with(std::span<const std::uint8_t> b, std::string_view sig,
                 std::size_t at = 0) {
  return b.size() >= at + sig.size() &&
         std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// A byte pattern expected at a fixed offset from the start, and the media type a match gives.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Checked in order; longer signatures ahead of shorter ones they overlap.
constexpr std::array SIGNATURES{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{0, "wOFF"sv, "application/font-woff"sv},
    Signature{0, "wOF2"sv, "application/font-woff"sv},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"sv},
    Signature{0, "OTTO\x00"sv, "font/otf"sv},
    Signature{0, "%PDF-"sv, "application/pdf"sv},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"sv},
    Signature{0, "PK\x03\x04"sv, "application/zip"sv},
    Signature{0, "\x1f\x8b\x08"sv, "application/gzip"sv},
    Signature{0, "OggS"sv, "audio/ogg"sv},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"sv},
    Signature{4, "ftyp"sv, "video/mp4"sv},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"sv},
};

// Markup that a document opens with, each followed by a blank or ">".
constexpr std::array HTML_OPENERS{
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// Skips leading HTML whitespace, then upper-cases each ASCII letter of the input before comparing,
// so the match ignores case. For example, "  <html>" gives i = 2, matches "<HTML", and the byte
// after it is '>', so the result is true.
bool is_html(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size() && (b[i] == '\t' || b[i] == '\n' || b[i] == '\f' ||
                          b[i] == '\r' || b[i] == ' '))
    ++i;
  for (std::string_view opener : HTML_OPENERS) {
    // This asks for one byte past the opener, so the read of `end` below stays in range; a buffer
    // that ends right after "<html" does not count as HTML.
    if (b.size() < i + opener.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < opener.size() && same; ++k) {
      std::uint8_t c = b[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
      same = c == static_cast<std::uint8_t>(opener[k]);
    }
    // "<bold" matches the opener "<B", but its next byte is 'o', so that opener is rejected and
    // the loop moves on.
    const std::uint8_t end = b[i + opener.size()];
    if (same && (end == ' ' || end == '>')) return true;
  }
  return false;
}

// Only bytes 0..3 and 8..11 are compared; bytes 4..7 are not checked.
bool is_webp(std::span<const std::uint8_t> b) {
  return starts_with(b, "RIFF") && starts_with(b, "WEBP", 8);
}

bool is_wav(std::span<const std::uint8_t> b) {
  return starts_with(b, "RIFF") && starts_with(b, "WAVE", 8);
}

}  // namespace

// The first table match wins, so the table's order decides between overlapping patterns. The RIFF
// forms and HTML are tried only after the whole table has failed.
std::optional<std::string_view> sniff_media_type(
    std::span<const std::uint8_t> bytes) {
  for (const Signature& s : SIGNATURES)
    if (starts_with(bytes, s.bytes, s.offset)) return s.type;
  if (is_webp(bytes)) return "image/webp";
  if (is_wav(bytes)) return "audio/wav";
  if (is_html(bytes)) return "text/html";
  return std::nullopt;
}

// rfind searches the whole path, so "dir.v2/file" gives the extension "v2/file". A path with no
// dot gets octet-stream. Any extension not in the table, including upper-case ones such as
// "A.CSS", falls through to "text/html".
std::string_view media_type_by_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array TABLE{
      Row{"css", "text/css"},
      Row{"less", "text/css"},
      Row{"sass", "text/css"},
      Row{"styl", "text/css"},
      Row{"csv", "text/csv"},
      Row{"html", "text/html"},
      Row{"ico", "image/vnd.microsoft.icon"},
      Row{"js", "text/javascript"},
      Row{"mjs", "text/javascript"},
      Row{"json", "application/json"},
      Row{"jsonld", "application/ld+json"},
      Row{"mp4", "video/mp4"},
      Row{"rtf", "application/rtf"},
      Row{"svg", "image/svg+xml"},
      Row{"txt", "text/plain"},
      Row{"bin", "application/octet-stream"},
  };
  for (const Row& r : TABLE)
    if (r.ext == ext) return r.type;
  return "text/html";
}

std::string_view media_type(std::string_view path,
                            std::span<const std::uint8_t> bytes) {
  // Without this check, an SVG file that begins with "<!-- " would sniff as text/html.
  if (path.ends_with(".svg")) return media_type_by_extension(path);
  if (const auto sniffed = sniff_media_type(bytes)) return *sniffed;
  return media_type_by_extension(path);
}

}  // namespace zorvin::assets
