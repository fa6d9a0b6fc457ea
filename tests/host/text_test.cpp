// Full Unicode lower-casing, independent of the process locale.
#include <gtest/gtest.h>

#include <clocale>

#include "platform/platform.hpp"

namespace zorvin::platform {
namespace {

TEST(UnicodeLowercase, UsesTheFullMappingInEveryLocale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Command Prompt", "command prompt"},
      {"  NOTEPAD  ", "  notepad  "},            // blanks kept as they are
      {"\u00C4RGER \u00C9T\u00C9", "\u00e4rger \u00e9t\u00e9"},
      {"\u0130", "i\u0307"},                      // İ: i + combining dot
      {"\u212A", "k"},                            // KELVIN SIGN
      {"\u01C5", "\u01C6"},                       // titlecase Dž
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u03A3\u0391", "\u03C3\u03B1"},           // not final
      {"\u0391\u03A3 \u0391", "\u03B1\u03C2 \u03B1"},  // final before a blank
      {"\u03A3", "\u03C3"},                       // alone: not final
      {"a\xff" "B", "a\xff" "b"},                // invalid bytes kept
      {"", ""},
  };
  // Whatever locales this machine has, none may change the result.
  for (const char* locale : {"C", "tr_TR.UTF-8", "lt_LT.UTF-8", "C.UTF-8"}) {
    const char* set = std::setlocale(LC_ALL, locale);
    for (const auto& c : cases)
      EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in << " in " << (set ? set : "?");
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace zorvin::platform
