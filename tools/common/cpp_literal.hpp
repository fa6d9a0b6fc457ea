// A C++ string literal holding exactly the given bytes, for the generators.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zorvin::tools {

// Printable ASCII stays as it is; everything else becomes a three-digit octal
// escape (never a greedy "\x"), and "?" too, so no trigraph can form.
inline std::string cpp_literal(std::string_view bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      s += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      s += esc;
    }
  }
  return s + "\"";
}

}  // namespace zorvin::tools
