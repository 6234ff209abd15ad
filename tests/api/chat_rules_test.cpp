// The pure rules of the chat pipeline: mode, estimates, costs, log cuts, the
// answer-length cap, attempt depth, provider resolution and prompt classification.

#include <gtest/gtest.h>

#include "api/chat_pipeline.h"
#include "api/chat_text.h"
#include "router/classification.h"

namespace {

using namespace api;

// The cases expect case-sensitive input: o3-mini with "high" is accurate but o3 with "High" is
// balanced, and "GPT-4" falls through to auto like an empty model.
TEST(ChatRules, DetermineMode) {
  struct Case {
    const char* model;
    const char* effort;
    const char* mode;
  } cases[] = {
      {"openai/gpt-4o", "low", "accurate"},   {"gpt-3.5-turbo", "", "fast"},     {"o3-mini", "high", "accurate"},
      {"o1", "low", "fast"},                   {"o3", "High", "balanced"},         {"gemini-2.5-flash", "high", "auto"},
      {"", "", "auto"},                        {"GPT-4", "", "auto"},
  };
  // Streaming the model and effort names the failing row, since the table has no case names.
  for (const auto& c : cases) EXPECT_EQ(determineMode(c.model, c.effort), c.mode) << c.model << " " << c.effort;
}

TEST(ChatRules, TokenAndReasoningEstimates) {
  EXPECT_EQ(estimateTokensFromText(""), 0);
  EXPECT_EQ(estimateTokensFromText("one two three"), 3);
  // The padded text holds four words yet expects 5, so the estimate is not a plain count of
  // whitespace-separated words.
  EXPECT_EQ(estimateTokensFromText("  one\ttwo\nthree four  "), 5);
  EXPECT_EQ(estimateReasoningTokens("high", 13), 6);
  EXPECT_EQ(estimateReasoningTokens("medium", 13), 3);
  EXPECT_EQ(estimateReasoningTokens("low", 13), 1);
  // Only the lower-case levels add reasoning tokens; "High" and an empty effort both give 0 for
  // the same 13 base tokens.
  EXPECT_EQ(estimateReasoningTokens("High", 13), 0);
  EXPECT_EQ(estimateReasoningTokens("", 13), 0);
}

TEST(ChatRules, GenerateCost) {
  EXPECT_DOUBLE_EQ(generateCostCents(0.4, "openai", "gpt-4o", 5000), 0.4);      // a price is kept
  // Without a price, each started thousand tokens costs one cent: 1001 tokens are two started
  // thousands, 2 cents, while 1000 tokens are exactly 1.
  EXPECT_DOUBLE_EQ(generateCostCents(std::nullopt, "openai", "gpt-4o", 1001), 2);  // started thousands
  EXPECT_DOUBLE_EQ(generateCostCents(0, "openai", "gpt-4o", 1000), 1);           // a zero price falls back
  // Free and local models cost nothing even without a price, for the same 5000 tokens that would
  // otherwise cost 5 cents.
  EXPECT_DOUBLE_EQ(generateCostCents(std::nullopt, "openrouter", "x/y:free", 5000), 0);
  EXPECT_DOUBLE_EQ(generateCostCents(std::nullopt, "ollama", "llama3", 5000), 0);
  // The provider is matched after trimming and ignoring case, and the ":FREE" suffix is matched
  // ignoring case too; without the suffix an openrouter model is not free.
  EXPECT_TRUE(isFreeOrLocalModel(" Ollama ", "anything"));
  EXPECT_TRUE(isFreeOrLocalModel("openrouter", "meta/llama:FREE"));
  EXPECT_FALSE(isFreeOrLocalModel("openrouter", "meta/llama"));
}

TEST(ChatRules, TruncateForLogCountsCodePoints) {
  // "äöü" is six bytes but three code points, so a limit of 2 keeps two letters and adds "..."
  // rather than cutting a letter in half.
  EXPECT_EQ(truncateForLog("äöü", 2), "äö...");
  EXPECT_EQ(truncateForLog("äöü", 3), "äöü");
  // A limit equal to the length keeps the text without dots; a zero limit gives an empty string,
  // also without dots.
  EXPECT_EQ(truncateForLog("abc", 0), "");
  EXPECT_EQ(truncateForLog("abcdef", 4), "abcd...");
}

TEST(ChatRules, AnswerLengthCapOnlyLowersRequests) {
  // A request of 0 means no limit, so the user's cap applies; a cap of 0 means no cap, so the
  // request stands.
  EXPECT_EQ(cappedMaxTokens(0, 500), 500);    // no limit asked: the user's cap
  EXPECT_EQ(cappedMaxTokens(800, 500), 500);  // more than the cap
  EXPECT_EQ(cappedMaxTokens(100, 500), 100);  // a smaller request keeps its value
  EXPECT_EQ(cappedMaxTokens(100, 0), 100);    // no cap set
}

TEST(ChatRules, AttemptDepth) {
  store::UserPrefs p;
  // Default prefs give 0 attempts when the flag is true and 2 when it is false.
  EXPECT_EQ(attemptDepth(p, true), 0);
  EXPECT_EQ(attemptDepth(p, false), 2);
  p.FallbackDepth = 5;
  // FallbackDepth 5 comes out as 3 and -1 as 0, so with the flag true the depth is held between 0
  // and 3.
  EXPECT_EQ(attemptDepth(p, true), 3);
  p.FallbackDepth = -1;
  EXPECT_EQ(attemptDepth(p, true), 0);
}

TEST(ChatRules, ResolveProviderAndModelAndQualifiedIDs) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(resolveProviderAndModel("openai/gpt-4o", {}), P("openai", "gpt-4o"));
  // The provider is the part before the first slash, lower-cased; everything after it, further
  // slashes included, is the model.
  EXPECT_EQ(resolveProviderAndModel("OpenRouter/deepseek/deepseek-chat", {}), P("openrouter", "deepseek/deepseek-chat"));
  // Without a slash both halves are the whole string.
  EXPECT_EQ(resolveProviderAndModel("gpt-4o", {}), P("gpt-4o", "gpt-4o"));
  router::ModelMeta meta;
  meta.Provider = " OpenAI ";
  meta.Model = "gpt-4o-2024";
  // Non-empty metadata wins over the id: its provider is trimmed and lower-cased, and its model
  // replaces "x".
  EXPECT_EQ(resolveProviderAndModel("whatever/x", meta), P("openai", "gpt-4o-2024"));

  EXPECT_EQ(qualifiedModelID("openrouter", "deepseek/deepseek-chat"), "openrouter/deepseek/deepseek-chat");
  // The provider prefix is added only when the model does not already start with "provider/"; an
  // empty provider leaves the model alone.
  EXPECT_EQ(qualifiedModelID("google", "google/gemini-2.5-flash"), "google/gemini-2.5-flash");
  EXPECT_EQ(qualifiedModelID("groq", "meta-llama/llama-4-scout"), "groq/meta-llama/llama-4-scout");
  EXPECT_EQ(qualifiedModelID("", "gpt-4o"), "gpt-4o");
}

TEST(ChatRules, PromptHelpers) {
  std::vector<ChatMessage> msgs = {{"system", "be brief"}, {"User", "first"}, {"assistant", "ok"}, {"user", ""}};
  // Each message becomes "role: content" on its own line, with roles kept as written and an empty
  // content still giving a line.
  EXPECT_EQ(buildPrompt(msgs), "system: be brief\nUser: first\nassistant: ok\nuser: ");
  // The last user message is taken even when its content is empty; empty ones are not skipped.
  EXPECT_EQ(extractLastUserMessage(msgs), "");
  msgs.pop_back();
  // After the pop the last user message has role "User", so the role is matched ignoring case.
  EXPECT_EQ(extractLastUserMessage(msgs), "first");
  // With no user message the whole built prompt is returned instead.
  EXPECT_EQ(extractLastUserMessage(std::vector<ChatMessage>{ChatMessage{"system", "x"}}), "system: x");
  EXPECT_EQ(buildPrompt({}), "");
  std::string id = generateRequestID();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A router that also classifies.
struct ClassifyingRouter : router::Router, router::CategoryComplexityDetector {
  // Returned as is by DetectCategoryComplexity, so each case sets it before calling.
  router::CategoryComplexityResult result;
  // Routing answers are empty; only the classifying interface matters to these tests.
  platform::Result<std::string> Route(const std::string&, const std::string&) const override { return ""; }
  platform::Result<std::string> RouteWithPrefs(const std::string&, const std::string&, const std::string&,
                                               const store::UserPrefs&) const override {
    return "";
  }
  platform::Result<std::vector<std::string>> TopCandidates(const std::string&, const std::string&,
                                                           const store::UserPrefs&, int) const override {
    return std::vector<std::string>{};
  }
  router::CategoryComplexityResult DetectCategoryComplexity(const std::string&) const override { return result; }
};

TEST(ChatRules, CategoryDetection) {
  // Without a router the defaults are category general and complexity 0.5.
  auto plain = detectRecommendCategoryAndComplexity(nullptr, "hello");
  EXPECT_EQ(plain.category, "general");
  EXPECT_DOUBLE_EQ(plain.complexity, 0.5);
  EXPECT_FALSE(plain.usedV3);

  ClassifyingRouter r;
  r.result.Category = "analysis";
  r.result.Complexity = -1;
  auto kept = detectRecommendCategoryAndComplexity(&r, "x");
  EXPECT_EQ(kept.category, "analysis");
  // A negative complexity is replaced by 0.5, not clamped to 0, while the category is kept.
  EXPECT_DOUBLE_EQ(kept.complexity, 0.5);

  r.result.Complexity = 1.4;
  r.result.UsedV3 = true;
  r.result.V3Category = " coding ";
  r.result.V3Label = "CODING-HIGH";
  auto v3 = detectRecommendCategoryAndComplexity(&r, "x");
  EXPECT_EQ(v3.category, "code_generation");
  // With UsedV3 the trimmed " coding " maps to code_generation, and 1.4 is clamped to 1.
  EXPECT_DOUBLE_EQ(v3.complexity, 1);
  EXPECT_TRUE(v3.usedV3);
  EXPECT_EQ(v3.v3Label, "CODING-HIGH");

  r.result.V3Category = "PLANNING";
  EXPECT_EQ(detectRecommendCategoryAndComplexity(&r, "x").category, "analysis");
  // The second argument is the category to fall back to; "REASONING" maps to reasoning regardless.
  EXPECT_EQ(mapV3CategoryToRecommendCategory("REASONING", "general"), "reasoning");
}

}  // namespace
