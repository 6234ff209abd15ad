#include <gtest/gtest.h>

#include "store/prompt_categorizer.h"

namespace {

TEST(PromptCategorizer, BasicOrGeneral) {
  struct Case {
    std::string prompt;
    const char* want;
  };
  const std::string indentedCode =
      "Why does this loop never end?\n\nfor (int i = 0; i < n; i--) {\n    total += i;\n}\n";
  const std::vector<Case> cases = {
      {"hello", "basic"},
      {"  hi \n", "basic"},
      {"hello there", "general"},
      {"asdfghjkl qwerty", "basic"},      // 15 distinct in 15 bytes
      {"what is python", "basic"},        // 10 distinct in 12 bytes
      {"hello world", "general"},         // 7 distinct in 10 bytes
      {"Explain    this", "basic"},       // four blanks in a short prompt
      {"wow!!!! nice", "basic"},
      {"rhythm myths", "basic"},          // no vowel
      {"12 34", "basic"},
      {"algo rithm", "general"},          // "algorithm" is a known word
      {"algo rythm", "basic"},
      {"", "basic"},
      // Long prompts with a run of four equal bytes, and other scripts.
      {"What is 10000 divided by 7?", "general"},
      {indentedCode, "general"},
      {"Summarise the section below\n----\nThe report covers three years of sales.", "general"},
      {"Как приготовить борщ дома?", "general"},
      {"Πώς λειτουργεί ένας μεταγλωττιστής;", "general"},
      {"如何 学习 编程", "general"},
      {"Tsch chst pst", "basic"},         // ASCII letters without a vowel stay basic
      {"rhythm \xE2\x80\x94 myths", "basic"},  // a dash is no letter
  };
  const auto c = store::NewPromptCategorizer();
  for (const auto& tc : cases) EXPECT_EQ(c.DetectCategory(tc.prompt), tc.want) << tc.prompt;
}

TEST(PromptCategorizer, Steps) {
  const auto c = store::NewPromptCategorizer();
  EXPECT_TRUE(c.isKnownWord("directory"));
  EXPECT_FALSE(c.isKnownWord("hello"));  // too short to decide anything, so not in the set
  EXPECT_TRUE(store::hasExcessiveRepeats("aaaa"));
  EXPECT_FALSE(store::hasExcessiveRepeats("aaa a"));
  EXPECT_TRUE(store::hasVowels("RHYTHM OF"));
  EXPECT_FALSE(store::hasVowels("rhythm"));
  EXPECT_FALSE(c.isRandomString("ab cd"));       // under 6 bytes
  EXPECT_FALSE(c.isRandomString("Al-Go-Rithm"));  // kept "algorithm"
  EXPECT_TRUE(c.isRandomString("xq zv 7k"));
  // Several bytes per character: the distinct count is divided by the byte length.
  EXPECT_FALSE(c.isRandomString("абвгдеж"));
  EXPECT_FALSE(c.isRandomString(std::string("\xFF\xFE\xFD abc")));  // bad bytes are no letters
}

TEST(PromptCategorizer, HugeAndBrokenInput) {
  const auto c = store::NewPromptCategorizer();
  std::string big;
  while (big.size() < 10u << 20) big += "Tell me about the history of this city and its bridges. ";
  EXPECT_EQ(c.DetectCategory(big), "general");
  EXPECT_EQ(c.DetectCategory("\xC3\x28 \xA0\xA1 \xF0\x28\x8C\xBC"), "basic");
}

}  // namespace
