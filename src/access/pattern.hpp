// Shell wildcard patterns for window and webview labels: "*" any run of
// bytes, "?" one byte, "[abc]", "[a-z]" and "[!a-z]" classes, "\" quotes the
// next character. Compiled once, matched per call.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::access {

class Pattern {
 public:
  static std::expected<Pattern, std::string> compile(std::string_view text);

  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

  friend bool operator==(const Pattern& a, const Pattern& b) {
    return a.text_ == b.text_;
  }

 private:
  struct Range {
    unsigned char lo, hi;
  };
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind;
    unsigned char byte = 0;  // literal
    bool negated = false;    // set
    std::vector<Range> ranges;
  };

  bool token_matches(const Token& t, unsigned char c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace zorvin::access
