#include "router/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UnicodeText, LowerCaseBySimpleMappings) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"HeLLo", "hello"},
      {"ÄÖÜ ẞ", "äöü ß"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},  // simple mappings: no final-sigma rule
      {"ПРИВЕТ Ѐ", "привет ѐ"},
      {"ǅ Ǳ", "ǆ ǳ"},
      {"İ", "i"},
      {"\xE2\x84\xAA", "k"},  // Kelvin sign
      {"ＡＢＣ", "ａｂｃ"},
      {"Ա", "ա"},
      {"a\xff", "a\xEF\xBF\xBD"},  // a bad byte becomes U+FFFD
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& tc : cases) EXPECT_EQ(router::toLowerUnicode(tc.in), tc.want) << tc.in;
}

TEST(UnicodeText, WordsAndCodePoints) {
  std::vector<std::string> words;
  router::forEachField("\u0085one\u2003two  \xffthree\n", [&](std::string_view w) { words.emplace_back(w); });
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "\xffthree"}));
  EXPECT_EQ(router::countCodePoints("aä\xff\xe2\x82"), 5u);
}

TEST(UnicodeText, EqualFoldKeepsDottedCapitalIApart) {
  EXPECT_FALSE(router::equalFold("İ", "i"));
  EXPECT_TRUE(router::equalFold("ſ", "S"));
  EXPECT_TRUE(router::equalFold("ΩMEGA", "\u2126mega"));  // Ohm sign
}

}  // namespace
