#include "router/model_meta.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

llm::LLMConfig configured(std::string id, std::string provider, std::string model) {
  return llm::LLMConfig{.ID = std::move(id), .Provider = std::move(provider), .Model = std::move(model)};
}

TEST(LLMConfigToModelMeta, DerivesTraitsFromIDAndModelName) {
  struct Case {
    llm::LLMConfig in;
    bool local;
    std::string tier;
    bool code;
    bool longContext;
    Strings strengths;
  } cases[] = {
      {configured("openai/gpt-4o-mini", "openai", "gpt-4o-mini"), false, "very_high", true, true, {"analysis"}},
      {configured("openai/gpt-3.5-turbo", "openai", "gpt-3.5-turbo"), false, "low", true, true, {}},
      {configured("ollama/llama3", "Ollama", "llama3"), true, "", false, false, {}},
      {configured("local/phi3", "LOCAL", "phi3"), true, "", false, false, {}},
      {configured("acme/mathchat", "acme", "mathchat"), false, "", false, false, {"math", "chat"}},
      {configured("acme/chat-v1", "acme", "Math-Chat"), false, "", false, false, {"math", "chat"}},
      // The model name alone can set the tier, and a strong tier gives long context.
      {configured("router/alias", "router", "GPT-4"), false, "very_high", true, true, {"analysis"}},
      // Only the ID is searched for "4" and "turbo".
      {configured("mistral/mistral-large-2407", "mistral", "large"), false, "", false, true, {}},
      {configured("acme/x", "acme", "m4-turbo"), false, "", false, false, {}},
      {configured("ollamas/x", "ollamas", "x"), false, "", false, false, {}},
  };
  for (const auto& tc : cases) {
    const auto m = router::llmConfigToModelMeta(tc.in);
    SCOPED_TRACE(tc.in.ID);
    EXPECT_EQ(m.Local, tc.local);
    EXPECT_EQ(m.QualityTier, tc.tier);
    EXPECT_EQ(m.SupportsCode, tc.code);
    EXPECT_EQ(m.LongContext, tc.longContext);
    EXPECT_EQ(m.Strengths, tc.strengths);
    EXPECT_EQ(m.Family, "");
    EXPECT_EQ(m.LatencyClass, "");
  }
}

TEST(LLMConfigToModelMeta, CopiesPricesAndQuotas) {
  const llm::LLMConfig in{.ID = "groq/llama3-8b", .Provider = "groq", .Model = "llama3-8b",
                          .CostPer1KTokens = 0.00025, .TypicalLatencyMs = 420, .FreeInputTokens = 1000,
                          .FreeOutputTokens = 500, .FreeTokenQuotaPeriod = "daily"};
  const auto m = router::llmConfigToModelMeta(in);
  EXPECT_EQ(m.ID, "groq/llama3-8b");
  EXPECT_EQ(m.Provider, "groq");
  EXPECT_EQ(m.Model, "llama3-8b");
  EXPECT_DOUBLE_EQ(m.CostPer1KTokens, 0.00025);
  EXPECT_EQ(m.TypicalLatencyMs, 420);
  EXPECT_EQ(m.FreeInputTokens, 1000);
  EXPECT_EQ(m.FreeOutputTokens, 500);
  EXPECT_EQ(m.FreeTokenQuotaPeriod, "daily");
}

TEST(LocalQualityTierFromID, TierFollowsParameterCount) {
  struct Case {
    std::string model;
    std::string want;
  } cases[] = {
      {"llama3:70b", "high"},        {"llama3:8b", "medium"},     {"deepseek-r1:7b", "medium"},
      {"qwen2.5:0.5b", "low"},       {"mistral-7b-instruct", "low"}, {"Mixtral:30B", "high"},
      {"phi3", "low"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(router::localQualityTierFromID("ollama/" + tc.model, tc.model), tc.want) << tc.model;
  }
}

TEST(ParseLocalParamSize, ReadsTheNumberAfterTheLastSeparator) {
  struct Case {
    std::string text;
    double want;
  } cases[] = {
      {"llama3:70b", 70},
      {"x-13b", 13},
      {"a_1.5b", 1.5},
      {"model:latest-7b", 7},  // ":" gives "latest-7b", then "-" gives 7
      {"m: 8b", 8},            // blanks around the number are trimmed
      {"m:8bb", 0},            // only one "b" is removed
      {"m:0b", 0},             // zero is not a size
      {"m:-3b", 3},            // ":" gives "-3", which is not above 0; "-" gives 3
      {"foo:", 0},
      {"plain", 0},
      {"", 0},
  };
  for (const auto& tc : cases) {
    EXPECT_DOUBLE_EQ(router::parseLocalParamSize(tc.text), tc.want) << tc.text;
  }
}

TEST(ModelIDHelpers, FirstMatchingWordWins) {
  struct Case {
    std::string id;
    std::string family;
    int quality;
    double cost;
    int64_t latency;
  } cases[] = {
      {"openai/GPT-4o", "gpt", 3, 5, 800},
      {"openai/gpt-3.5-turbo", "gpt", 2, 2, 300},
      {"anthropic/claude-3-opus", "claude", 3, 5, 800},
      {"anthropic/claude-3-sonnet", "claude", 2, 2, 500},
      {"anthropic/claude-3-haiku", "claude", 2, 0.5, 300},
      {"meta/llama3-8b", "llama", 1, 1, 500},
      {"google/gemini-pro", "gemini", 1, 1, 500},
      {"mistral/mistral-small", "mistral", 1, 1, 500},
      {"acme/other", "unknown", 1, 1, 500},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    EXPECT_EQ(router::extractModelFamily(tc.id), tc.family);
    EXPECT_EQ(router::inferQualityFromModelID(tc.id), tc.quality);
    EXPECT_DOUBLE_EQ(router::estimateCostFromModelID(tc.id), tc.cost);
    EXPECT_EQ(router::estimateLatencyFromModelID(tc.id), tc.latency);
  }
}

}  // namespace
