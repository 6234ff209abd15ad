#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace {

TEST(Unicode, LettersCaseAndSpaces) {
  EXPECT_TRUE(platform::IsLetter(U'Я'));
  EXPECT_TRUE(platform::IsLetter(U'中'));
  EXPECT_TRUE(platform::IsLetter(U'x'));
  EXPECT_FALSE(platform::IsLetter(U'7'));
  EXPECT_FALSE(platform::IsLetter(U'—'));
  EXPECT_FALSE(platform::IsLetter(platform::kReplacementChar));
  EXPECT_EQ(platform::ToLower(U'Я'), U'я');
  EXPECT_EQ(platform::ToLower(U'Ω'), U'ω');
  EXPECT_EQ(platform::ToLower(U'Q'), U'q');
  EXPECT_EQ(platform::ToLower(U'İ'), U'i');
  EXPECT_EQ(platform::ToLower(U'\u212A'), U'k');  // Kelvin sign
  EXPECT_EQ(platform::ToLower(U'ǅ'), U'ǆ');
  EXPECT_EQ(platform::ToLower(U'ß'), U'ß');

  EXPECT_EQ(platform::CountFields(""), 0u);
  EXPECT_EQ(platform::CountFields("  one\ttwo\n three "), 3u);
  EXPECT_EQ(platform::CountFields("a\xC2\xA0" "b\xE3\x80\x80" "c"), 3u);  // no-break and ideographic spaces
  EXPECT_EQ(platform::TrimUnicodeSpace("\xE2\x80\x83 x y\n\xC2\x85"), "x y");
  EXPECT_EQ(platform::TrimUnicodeSpace(" \t "), "");
  EXPECT_EQ(platform::TrimUnicodeSpace("\u3000\u00A0 a b\t\u2029"), "a b");
  EXPECT_EQ(platform::TrimUnicodeSpace(" \xff "), "\xff");
  EXPECT_EQ(platform::TrimUnicodeSpace("a\xe3\x80"), "a\xe3\x80");  // a cut sequence is not white space
  EXPECT_EQ(platform::TrimUnicodeSpace("\u2003"), "");

  const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  size_t i = 0;
  std::u32string back;
  while (i < s.size()) back += platform::NextCodePoint(s, i);
  EXPECT_EQ(back, U"aé中😀");
  i = 0;
  EXPECT_EQ(platform::NextCodePoint("\xC3", i), platform::kReplacementChar);
  EXPECT_EQ(i, 1u);
}

TEST(UnicodeTest, ValidUTF8AndCharactersThatDoNotShow) {
  for (std::string_view ok : {"", "plain", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}) {
    EXPECT_TRUE(platform::IsValidUTF8(ok)) << ok;
  }
  // Latin-1, a cut sequence, an over-long form, a surrogate, beyond U+10FFFF.
  for (std::string_view bad : {"caf\xE9", "a\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(platform::IsValidUTF8(bad)) << bad;
  }
  for (char32_t c : {U'\0', U'\x1B', U'\x7F', U'\x85', U'\u200B', U'\u200D', U'\u202E', U'\u2066', U'\u2028',
                     U'\uFEFF', U'\U000E0041'}) {
    EXPECT_TRUE(platform::IsControlOrFormat(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'a', U' ', U'\u00E9', U'\u00A0', U'\u4E2D', U'\U0001F600'}) {
    EXPECT_FALSE(platform::IsControlOrFormat(c)) << static_cast<uint32_t>(c);
  }
}

}  // namespace
