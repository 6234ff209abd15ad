// The recommendation endpoints' pure rules: the lenient request, the names,
// the shown tiered label, the privacy custom cost and the legacy blend.

#include <gtest/gtest.h>

#include <cmath>

#include "chat/recommend.h"

namespace {

// Each row pins one leniency of parseRecommendRequest. An empty or blank body yields an empty
// prompt and TopN 0. A JSON string or plain text becomes the prompt, trimmed. "prompt" beats
// "input", and keys match in any letter case. "top_n" beats "top_k" even when it is negative, so
// {"top_n":-1,"top_k":0} keeps -1.
TEST(RecommendRequest, Parsing) {
  struct Case {
    std::string body;
    std::string prompt;
    int64_t topN;
  };
  const Case cases[] = {
      {"", "", 0},
      {"  \n", "", 0},
      {R"("route this")", "route this", 0},
      {"  plain text to route \n", "plain text to route", 0},
      {R"({"input":"from input"})", "from input", 0},
      {R"({"prompt":"p","input":"i"})", "p", 0},
      {R"({"Prompt":"any case","TOP_N":4})", "any case", 4},
      {R"({"top_k":3})", "", 3},
      {R"({"top_n":2,"top_k":9})", "", 2},
      {R"({"top_n":-1})", "", -1},
      {R"({"top_n":-1,"top_k":0})", "", -1},
  };
  for (const Case& c : cases) {
    auto r = chat::parseRecommendRequest(c.body);
    // ASSERT rather than EXPECT, so the dereferences below never run on an error result.
    ASSERT_TRUE(r) << c.body << ": " << r.error().message();
    EXPECT_EQ(r->Prompt, c.prompt) << c.body;
    EXPECT_EQ(r->TopN, c.topN) << c.body;
  }
  // Every optional field in one body, to check each is read with its JSON type.
  auto full = chat::parseRecommendRequest(
      R"({"complexity":1.5,"explain":true,"token_estimate":900,"behavior_share":0.4,"arena":"coding","mode":"speed"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Complexity, 1.5);
  EXPECT_TRUE(full->Explain);
  EXPECT_EQ(full->TokenEstimate, 900);
  EXPECT_EQ(full->BehaviorShare, 0.4);
  EXPECT_EQ(full->Arena, "coding");
  // An explicit null leaves complexity unset, the same as leaving the key out, rather than reading
  // it as 0.
  EXPECT_EQ(chat::parseRecommendRequest(R"({"complexity":null})")->Complexity, std::nullopt);

  // Truncated JSON and wrongly typed values all fail, each with a non-empty message: a string "3"
  // or a fraction 2.5 for top_n, and the number 1 for the boolean explain.
  for (const char* bad : {R"({"prompt": )", R"("cut off)", R"({"top_n":"3"})", R"({"top_n":2.5})", R"({"explain":1})"}) {
    auto r = chat::parseRecommendRequest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().message().empty());
  }
  // This exact text is also what the endpoint returns as its 400 body in RankedPricedAndExplained.
  EXPECT_EQ(chat::parseRecommendRequest(R"({"prompt": )").error().message(), "unexpected end of JSON input");
}

TEST(RecommendNames, CategoriesPreferencesAndLabels) {
  // Categories are trimmed and case-folded, and synonyms map onto a canonical name. A name outside
  // the set, or an empty one, gives "".
  const std::pair<const char*, const char*> categories[] = {
      {" Creative_Writing ", "chat"}, {"conversation", "chat"}, {"Coding", "code_generation"},
      {"code", "code_generation"},    {"MATHEMATICS", "math"},  {"tools", "tool"},
      {"basic", "basic"},             {"reasoning", "reasoning"}, {"poetry", ""},
      {"", ""}};
  for (auto [in, out] : categories) EXPECT_EQ(chat::normalizeRecommendCategory(in), out) << in;
  // An empty preference means "balanced", and unknown words give "". "coder" and "privacy" are not
  // preferences here.
  const std::pair<const char*, const char*> preferences[] = {
      {"", "balanced"},          {"Quality", "accurate"}, {"speed", "fast"},        {"cheap", "cheap"},
      {"only_local", "local_only"}, {"local_first", "local_first"}, {"coder", ""}, {"privacy", ""}};
  for (auto [in, out] : preferences) EXPECT_EQ(chat::normalizeRecommendPreference(in), out) << in;
  // Labels are trimmed and uppercased, with the -HIGH tier shown as -HARD and -LOW as -EASY. Other
  // tiers and untiered labels pass unchanged.
  const std::pair<const char*, const char*> labels[] = {{" reasoning-high ", "REASONING-HARD"},
                                                        {"CODING-LOW", "CODING-EASY"},
                                                        {"CHAT-NORMAL", "CHAT-NORMAL"},
                                                        {"BASIC", "BASIC"},
                                                        {"", ""}};
  for (auto [in, out] : labels) EXPECT_EQ(chat::normalizeV3LabelForOutput(in), out) << in;
  // Provider names are lowercased with every non-alphanumeric character dropped, so
  // "openai/gpt-4o" becomes "openaigpt4o".
  const std::pair<const char*, const char*> providers[] = {
      {"Z.AI", "zai"}, {"z-ai", "zai"}, {" Moonshot AI ", "moonshotai"}, {"OpenAI", "openai"}, {"openai/gpt-4o", "openaigpt4o"}};
  for (auto [in, out] : providers) EXPECT_EQ(chat::compactProviderName(in), out) << in;
}

// With the tiered classifier used and no requested category, its label is shown with the tier
// renamed. A requested category, even padded, makes the third argument shown instead. A default
// PromptClass, which did not use it, also shows the third argument.
TEST(RecommendMeta, ShownCategory) {
  chat::PromptClass coding;
  coding.usedV3 = true;
  coding.v3Category = "CODING";
  coding.v3Label = "CODING-HIGH";
  EXPECT_EQ(chat::shownRecommendCategory(coding, "", "code_generation"), "CODING-HARD");
  EXPECT_EQ(chat::shownRecommendCategory(coding, " code ", "code_generation"), "code_generation");
  chat::PromptClass basic;
  basic.usedV3 = true;
  basic.v3Category = " basic ";
  basic.v3Label = "BASIC";
  EXPECT_EQ(chat::shownRecommendCategory(basic, "", "basic"), "BASIC");
  chat::PromptClass rules;
  EXPECT_EQ(chat::shownRecommendCategory(rules, "", "general"), "general");
}

TEST(RecommendScores, PrivacyCostAndLegacyBlend) {
  store::UserCustomModel m;
  m.InputCostPer1M = 1;
  m.OutputCostPer1M = 2;
  // The custom model's own per-million prices give 0.12 cents for a 1000-token estimate. The
  // endpoint's privacy-forced custom answer expects the same figure.
  EXPECT_NEAR(chat::estimateCustomModelCostCents(1000, m), 0.12, 1e-12);

  auto known = chat::blendLegacyScore(0.5, 0.5, 0.6, 10);
  EXPECT_NEAR(known.score, 2.8, 1e-12);
  EXPECT_NEAR(known.scaled, 5, 1e-12);
  // Without the optional third value, base stays 0 and score is the first argument unchanged.
  auto unknown = chat::blendLegacyScore(0.5, 0.1, std::nullopt, 10);
  EXPECT_EQ(unknown.score, 0.5);
  EXPECT_EQ(unknown.base, 0);
  EXPECT_NEAR(unknown.scaled, 0.05, 1e-12);
  // A NaN or infinite input zeroes score, base and scaled alike, rather than letting non-finite
  // values into the ranking.
  auto broken = chat::blendLegacyScore(std::nan(""), 0.5, INFINITY, 10);
  EXPECT_EQ(broken.score, 0);
  EXPECT_EQ(broken.base, 0);
  EXPECT_EQ(broken.scaled, 0);
}

}  // namespace
