#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(Text, TrimsEveryASCIIBlankAndNothingElse) {
  EXPECT_EQ(platform::TrimSpace(" \t\n\v\f\r a b \r\f\v\n\t "), "a b");
  EXPECT_EQ(platform::TrimSpace(" \t "), "");
  EXPECT_EQ(platform::TrimSpace(""), "");
  EXPECT_EQ(platform::TrimSpace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII
}

TEST(Text, FoldsOnlyASCIILetters) {
  EXPECT_EQ(platform::LowerASCII("GPT-4o Mini_Z@[`"), "gpt-4o mini_z@[`");
  EXPECT_EQ(platform::LowerASCII("\xC3\x84"), "\xC3\x84");  // "Ä" stays as it is
  EXPECT_TRUE(platform::EqualFoldASCII("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(platform::EqualFoldASCII("", ""));
  EXPECT_FALSE(platform::EqualFoldASCII("abc", "abcd"));
  EXPECT_FALSE(platform::EqualFoldASCII("@", "`"));  // one apart from 'A'/'a' but not letters
  EXPECT_FALSE(platform::EqualFoldASCII("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
