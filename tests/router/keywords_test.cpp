#include "router/keywords.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "router/text.h"

namespace {

using router::Phrases;

TEST(KeywordCounts, OnePassAgreesWithPhraseByPhraseSearch) {
  // Random texts over the letters of the phrases, so that phrases overlap,
  // nest and repeat (including self-overlapping runs such as "vsvs").
  const std::string alphabet = "abcdefghilmnoprstuvwy _-'\"&";
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"",           "thenthen", "tools tool_calls \"tools\"",
                                    "if only if", "vsvsvs",   "from the previous step"};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    const int len = static_cast<int>(rng() % 200);
    for (int k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    const router::KeywordCounts counts(t);
    for (int l = 0; l < static_cast<int>(Phrases::Count_); ++l) {
      const auto list = static_cast<Phrases>(l);
      ASSERT_EQ(counts.count(list), router::countKeywordHits(t, router::phraseList(list))) << t << " list " << l;
    }
  }
}

TEST(KeywordCounts, CountsNonOverlappingOccurrencesInsideWords) {
  struct Case {
    std::string lowered;
    Phrases list;
    int64_t want;
  } cases[] = {
      {"tools", Phrases::ToolTerms, 2},                  // "tool" and "tools"
      {"then, thenceforth", Phrases::CxSequence, 2},     // inside a longer word
      {"the iffy gift", Phrases::CxLogic, 2},            // "if" twice, inside words
      {"only if", Phrases::CxLogic, 2},                  // "if" and "only if"
      {"from the previous step", Phrases::Chaining, 2},  // both phrases
      {"\"name\": \"a\", \"name\": \"b\"", Phrases::QuotedName, 2},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(router::KeywordCounts(tc.lowered).count(tc.list), tc.want) << tc.lowered;
  }
}

}  // namespace
