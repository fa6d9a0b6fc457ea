/*
 * Compiles a wildcard text into a token list in one pass, then matches subjects against it byte by
 * byte without recursion. Each token is a literal byte, any one byte, a run of any bytes, or a
 * class of byte ranges that may be negated. text_ is kept as given and is all that equality
 * compares.
 */
#include "access/pattern.hpp"

namespace zorvin::access {

std::expected<Pattern, std::string> Pattern::compile(std::string_view text) {
  Pattern p;
  p.text_ = std::string(text);
  auto error = [&](std::string_view why) {
    return std::unexpected("bad pattern \"" + std::string(text) +
                           "\": " + std::string(why));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Token t{};
    if (c == '*') {
      t.kind = Token::Kind::any_run;
    } else if (c == '?') {
      t.kind = Token::Kind::any_one;
    } else if (c == '\\') {
      if (++i == text.size()) return error("ends with a lone \\");
      t.kind = Token::Kind::literal;
      t.byte = static_cast<unsigned char>(text[i]);
    } else if (c == '[') {
      t.kind = Token::Kind::set;
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool first = true;  // a "]" right after "[" or "[!" is a member
      for (;; first = false) {
        if (j >= text.size()) return error("unterminated [");
        if (text[j] == ']' && !first) break;
        unsigned char lo = static_cast<unsigned char>(text[j]);
        if (text[j] == '\\') {
          if (++j >= text.size()) return error("unterminated [");
          lo = static_cast<unsigned char>(text[j]);
        }
        unsigned char hi = lo;
        // A "-" forms a range only when a character other than "]" follows it, so "[a-]" holds the
        // members 'a' and '-'. Either end of a range may be escaped.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          j += 2;
          if (text[j] == '\\' && ++j >= text.size())
            return error("unterminated [");
          hi = static_cast<unsigned char>(text[j]);
          if (hi < lo) return error("range out of order");
        }
        t.ranges.push_back({lo, hi});
        ++j;
      }
      // j rests on the closing "]", which the loop's ++i then steps past.
      i = j;
    } else {
      t.kind = Token::Kind::literal;
      t.byte = static_cast<unsigned char>(c);
    }
    p.tokens_.push_back(std::move(t));
  }
  return p;
}

bool Pattern::token_matches(const Token& t, unsigned char c) const {
  switch (t.kind) {
    case Token::Kind::literal:
      return c == t.byte;
    case Token::Kind::any_one:
      return true;
    case Token::Kind::set: {
      bool in = false;
      for (const Range& r : t.ranges) in = in || (c >= r.lo && c <= r.hi);
      // The byte is in the class if it falls in any range, and the result is flipped for a negated
      // class. any_run never matches a single byte here, because matches() handles it.
      return in != t.negated;
    }
    case Token::Kind::any_run:
      break;
  }
  return false;
}

bool Pattern::matches(std::string_view s) const {
  // Greedy match with one backtrack point: the last "*" seen.
  std::size_t ti = 0, si = 0;
  std::size_t star = std::string::npos, star_si = 0;
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::any_run) {
      star = ti++;
      star_si = si;
    } else if (ti < tokens_.size() &&
               token_matches(tokens_[ti], static_cast<unsigned char>(s[si]))) {
      ++ti;
      ++si;
    } else if (star != std::string::npos) {
      // Example: "a*c" on "abc". The star is recorded at subject index 1, and 'c' fails on 'b', so
      // the star absorbs one more byte and 'c' then matches at index 2.
      ti = star + 1;
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::any_run) ++ti;
  // Trailing stars match the empty rest, so "*" accepts "" too; an empty pattern accepts only the
  // empty subject.
  return ti == tokens_.size();
}

}  // namespace zorvin::access
