// Text helpers on GLib: its Unicode tables and its URI parser.
#include <glib.h>

#include <string>

#include "platform/platform.hpp"

namespace zorvin::platform {

namespace {

void append_utf8(std::string& out, gunichar c) {
  char buf[6];
  int n = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<std::size_t>(n));
}

bool is_cased(gunichar c) {
  return g_unichar_islower(c) || g_unichar_isupper(c) || g_unichar_istitle(c);
}

bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  // Word_Break MidLetter, MidNumLet and Single_Quote.
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F:
    case 0x5F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
    case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Decodes the characters of [begin, end); invalid bytes are skipped.
template <class F>
void each_char(const char* begin, const char* end, F&& f) {
  for (const char* p = begin; p < end;) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (!f(c)) return;
    p = next;
  }
}

// Final_Sigma: a cased letter before (skipping case-ignorables) and none
// after.
bool final_sigma(const char* begin, const char* at, const char* after,
                 const char* end) {
  bool cased_before = false;
  each_char(begin, at, [&](gunichar c) {
    if (is_cased(c)) cased_before = true;
    else if (!is_case_ignorable(c)) cased_before = false;
    return true;
  });
  if (!cased_before) return false;
  bool cased_after = false;
  each_char(after, end, [&](gunichar c) {
    if (is_case_ignorable(c)) return true;
    cased_after = is_cased(c);
    return false;
  });
  return !cased_after;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // g_utf8_strdown consults the process locale (Turkish and Lithuanian
  // rules); the simple mappings of g_unichar_tolower do not, and the two
  // unconditional or context rules of the full mapping are added here.
  std::string out;
  out.reserve(text.size());
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end;) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(*p++);  // not UTF-8: kept as it is
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (c == 0x130) {
      out += "i\xCC\x87";  // İ -> i + combining dot above
    } else if (c == 0x3A3) {
      append_utf8(out, final_sigma(begin, p, next, end) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, g_unichar_tolower(c));
    }
    p = next;
  }
  return out;
}

Result<> check_web_address(std::string_view text) {
  auto fail = [](std::string why) {
    return std::unexpected("invalid url: " + std::move(why));
  };
  for (unsigned char ch : text)
    if (ch <= 0x20 || ch == 0x7f)
      return fail("the address contains blanks or control characters");
  // Parsed as written, the way browsers read addresses: escapes are left
  // encoded (a lone "%" or a non-UTF-8 escape is the site's business), and
  // the text handed on is the one received.
  std::string owned(text);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(owned.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                          &error);
  if (!uri) {
    std::string why = error ? error->message : "cannot parse the address";
    g_clear_error(&error);
    return fail(why);
  }
  std::string scheme = g_uri_get_scheme(uri);  // always lower case
  const char* host_c = g_uri_get_host(uri);
  std::string host = host_c ? host_c : "";
  g_uri_unref(uri);
  if (scheme != "http" && scheme != "https")
    return std::unexpected(
        std::string("only http and https addresses can be opened"));
  if (host.empty()) return fail("the address has no host");
  if (host.find(':') != std::string::npos) {
    if (!g_hostname_is_ip_address(host.c_str()))
      return fail("invalid host");
  } else {
    for (unsigned char ch : host)
      if (ch <= 0x20 || ch == 0x7f ||
          std::string_view(" #%/<>?@[\\]^|").find(static_cast<char>(ch)) !=
              std::string_view::npos)
        return fail("invalid host");
  }
  return {};
}

}  // namespace zorvin::platform
