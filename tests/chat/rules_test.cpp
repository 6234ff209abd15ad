// The pure rules of the chat pipeline: mode, estimates, costs, log cuts, the
// answer-length cap, attempt depth, provider resolution and prompt classification.

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

#include "chat/pipeline.h"
#include "chat/pool.h"
#include "chat/text.h"
#include "router/classification.h"

namespace {

using namespace chat;

// Each row pairs a model and an effort with the mode expected back. Mixed-case inputs such as
// "High" and "GPT-4" sit in the table next to their lower-case neighbours, so any change to case
// handling shows up here.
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
  // The streamed model and effort name the failing row, since the table itself gives none.
  for (const auto& c : cases) EXPECT_EQ(determineMode(c.model, c.effort), c.mode) << c.model << " " << c.effort;
}

// The expectations match the word count times 13/10, rounded down. Three words give 3, and four
// words padded with tabs, newlines and blanks give 5. Reasoning estimates for 13 prompt tokens are
// 6, 3 and 1 for high, medium and low. A capitalised or empty effort gives none.
TEST(ChatRules, TokenAndReasoningEstimates) {
  EXPECT_EQ(estimateTokensFromText(""), 0);
  EXPECT_EQ(estimateTokensFromText("one two three"), 3);
  EXPECT_EQ(estimateTokensFromText("  one\ttwo\nthree four  "), 5);
  EXPECT_EQ(estimateReasoningTokens("high", 13), 6);
  EXPECT_EQ(estimateReasoningTokens("medium", 13), 3);
  EXPECT_EQ(estimateReasoningTokens("low", 13), 1);
  EXPECT_EQ(estimateReasoningTokens("High", 13), 0);
  EXPECT_EQ(estimateReasoningTokens("", 13), 0);
}

// A positive price passes through unchanged. A missing or zero price falls back to one cent per
// started thousand tokens: 1000 gives 1 and 1001 gives 2. Free and local models cost nothing
// whatever the count. The provider is trimmed and compared without case, and a ":FREE" suffix
// counts like ":free".
TEST(ChatRules, GenerateCost) {
  EXPECT_DOUBLE_EQ(generateCostCents(0.4, "openai", "gpt-4o", 5000), 0.4);      // a price is kept
  EXPECT_DOUBLE_EQ(generateCostCents(std::nullopt, "openai", "gpt-4o", 1001), 2);  // started thousands
  EXPECT_DOUBLE_EQ(generateCostCents(0, "openai", "gpt-4o", 1000), 1);           // a zero price falls back
  EXPECT_DOUBLE_EQ(generateCostCents(std::nullopt, "openrouter", "x/y:free", 5000), 0);
  EXPECT_DOUBLE_EQ(generateCostCents(std::nullopt, "ollama", "llama3", 5000), 0);
  EXPECT_TRUE(isFreeOrLocalModel(" Ollama ", "anything"));
  EXPECT_TRUE(isFreeOrLocalModel("openrouter", "meta/llama:FREE"));
  EXPECT_FALSE(isFreeOrLocalModel("openrouter", "meta/llama"));
}

// The limit counts code points, not bytes. "äöü" is six bytes but three letters, so a limit of 2
// keeps "äö" and appends "...", while a limit of 3 keeps it whole. A limit of 0 gives an empty
// string without the ellipsis.
TEST(ChatRules, TruncateForLogCountsCodePoints) {
  EXPECT_EQ(truncateForLog("äöü", 2), "äö...");
  EXPECT_EQ(truncateForLog("äöü", 3), "äöü");
  EXPECT_EQ(truncateForLog("abc", 0), "");
  EXPECT_EQ(truncateForLog("abcdef", 4), "abcd...");
}

// The first argument is the request and the second the user's cap. Zero means "none" on either
// side, and otherwise the smaller one wins.
TEST(ChatRules, AnswerLengthCapOnlyLowersRequests) {
  EXPECT_EQ(cappedMaxTokens(0, 500), 500);    // no limit asked: the user's cap
  EXPECT_EQ(cappedMaxTokens(800, 500), 500);  // more than the cap
  EXPECT_EQ(cappedMaxTokens(100, 500), 100);  // a smaller request keeps its value
  EXPECT_EQ(cappedMaxTokens(100, 0), 100);    // no cap set
}

// Default prefs give 0 or 2 depending on the flag. The expectations show FallbackDepth clipped
// into a range: 5 becomes 3 and -1 becomes 0.
TEST(ChatRules, AttemptDepth) {
  store::UserPrefs p;
  EXPECT_EQ(attemptDepth(p, true), 0);
  EXPECT_EQ(attemptDepth(p, false), 2);
  p.FallbackDepth = 5;
  EXPECT_EQ(attemptDepth(p, true), 3);
  p.FallbackDepth = -1;
  EXPECT_EQ(attemptDepth(p, true), 0);
}

// The text before the first slash becomes the provider, lower-cased, and the rest, slashes
// included, stays the model. A bare name or a leading slash leaves the provider empty. Given model
// metadata wins over the id, its provider trimmed and lower-cased.
TEST(ChatRules, ResolveProviderAndModelAndQualifiedIDs) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(resolveProviderAndModel("openai/gpt-4o", {}), P("openai", "gpt-4o"));
  EXPECT_EQ(resolveProviderAndModel("OpenRouter/deepseek/deepseek-chat", {}), P("openrouter", "deepseek/deepseek-chat"));
  EXPECT_EQ(resolveProviderAndModel("gpt-4o", {}), P("", "gpt-4o"));
  EXPECT_EQ(resolveProviderAndModel("llama3", {}), P("", "llama3"));
  EXPECT_EQ(resolveProviderAndModel("/llama3", {}), P("", "llama3"));
  router::ModelMeta meta;
  meta.Provider = " OpenAI ";
  meta.Model = "gpt-4o-2024";
  EXPECT_EQ(resolveProviderAndModel("whatever/x", meta), P("openai", "gpt-4o-2024"));

  // qualifiedModelID prefixes the provider unless the model already begins with "provider/". An
  // empty provider leaves the model as it is.
  EXPECT_EQ(qualifiedModelID("openrouter", "deepseek/deepseek-chat"), "openrouter/deepseek/deepseek-chat");
  EXPECT_EQ(qualifiedModelID("google", "google/gemini-2.5-flash"), "google/gemini-2.5-flash");
  EXPECT_EQ(qualifiedModelID("groq", "meta-llama/llama-4-scout"), "groq/meta-llama/llama-4-scout");
  EXPECT_EQ(qualifiedModelID("", "gpt-4o"), "gpt-4o");
}

// buildPrompt writes "role: content" lines, keeping the role's case. The last user message is
// taken even when empty, and "User" counts as user. With no user message at all, the whole built
// prompt is returned instead. Request ids are 16 lowercase hex characters.
TEST(ChatRules, PromptHelpers) {
  std::vector<ChatMessage> msgs = {{"system", "be brief"}, {"User", "first"}, {"assistant", "ok"}, {"user", ""}};
  EXPECT_EQ(buildPrompt(msgs), "system: be brief\nUser: first\nassistant: ok\nuser: ");
  EXPECT_EQ(extractLastUserMessage(msgs), "");
  msgs.pop_back();
  EXPECT_EQ(extractLastUserMessage(msgs), "first");
  EXPECT_EQ(extractLastUserMessage(std::vector<ChatMessage>{ChatMessage{"system", "x"}}), "system: x");
  EXPECT_EQ(buildPrompt({}), "");
  std::string id = generateRequestID();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Concurrent requests read the same clock; their ids must still differ, or a
// history row is lost to the unique request id.
TEST(ChatRules, RequestIDsNeverRepeatAcrossThreads) {
  // 8 threads times 50,000 gives 400,000 ids, enough for clock collisions to surface.
  constexpr int kThreads = 8, kEach = 50000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own inner vector, which was sized before the threads start,
    // so no lock is needed.
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(generateRequestID());
    });
  }
  // All threads must finish before the vectors are read.
  for (auto& t : threads) t.join();
  std::unordered_set<std::string> seen;
  for (const auto& list : ids) {
    for (const auto& id : list) {
      ASSERT_EQ(id.size(), 16u);
      ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      // insert reports false for an id already seen.
      ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
  }
}

// Only the provider's not-found answer excludes a model for everybody; a
// rejected key or a stray "404" in a text must not.
TEST(ChatRules, OnlyAProvidersNotFoundAnswerReportsAMissingModel) {
  // Only a 404 whose JSON carries the provider's not-found code counts: "model_not_found",
  // "not_found_error" or status "NOT_FOUND". Key refusals (401, 400) do not count, nor a 500
  // quoting "404", an HTML 404, a 404 with a generic "not_found" code, a transport error or bare
  // prose.
  struct Case {
    const char* text;
    bool missing;
  } cases[] = {
      {R"(openai error 404: {"error":{"message":"The model `gpt-x` does not exist","code":"model_not_found"}})", true},
      {R"(groq error 404: {"error":{"message":"x","type":"invalid_request_error","code":"model_not_found"}})", true},
      {R"(anthropic error 404: {"type":"error","error":{"type":"not_found_error","message":"model: claude-x"}})", true},
      {R"(google error 404: {"error":{"code":404,"message":"models/x is not found","status":"NOT_FOUND"}})", true},
      {R"(openrouter error 401: {"error":{"message":"API key does not exist","code":401}})", false},
      {R"(google error 400: {"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}})", false},
      {R"(openai error 500: {"error":{"message":"upstream said 404 model_not_found"}})", false},
      {R"(openai error 404: <html>404 page not found</html>)", false},
      {R"(openai error 404: {"error":{"message":"no route","code":"not_found"}})", false},
      {R"(Post "https://api.openai.com/v1/chat/completions": context deadline exceeded)", false},
      {"the model does not exist", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reportsMissingModel(c.text), c.missing) << c.text;
}

// A router that also classifies.
struct ClassifyingRouter : router::Router, router::CategoryComplexityDetector {
  // Returned verbatim by DetectCategoryComplexity. The routing overrides return empty values
  // because only classification is exercised.
  router::CategoryComplexityResult result;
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
  // Without a classifying router the heuristic detection answers alone: a
  // trivial prompt is "basic", a blank one neutral.
  struct Case {
    const char* prompt;
    const char* category;
    double complexity;
  };
  // With a null router the heuristic alone answers, and usedV3 stays false.
  for (const Case& c : {Case{"hello", "basic", 0.1}, Case{" \n ", "general", 0.5}}) {
    auto plain = detectRecommendCategoryAndComplexity(nullptr, c.prompt);
    EXPECT_EQ(plain.category, c.category) << c.prompt;
    EXPECT_DOUBLE_EQ(plain.complexity, c.complexity) << c.prompt;
    EXPECT_FALSE(plain.usedV3);
  }

  // The router's blank category and negative complexity leave the heuristic's in place.
  ClassifyingRouter r;
  // A category of blanks and a negative complexity both count as "no answer" from the router.
  r.result.Category = " ";
  r.result.Complexity = -1;
  auto open = detectRecommendCategoryAndComplexity(&r, "hi");
  EXPECT_EQ(open.category, "basic");
  EXPECT_DOUBLE_EQ(open.complexity, 0.1);

  // A non-blank router category replaces the heuristic one. The still-negative complexity keeps
  // the heuristic's 0.1.
  r.result.Category = "analysis";
  auto kept = detectRecommendCategoryAndComplexity(&r, "x");
  EXPECT_EQ(kept.category, "analysis");
  EXPECT_DOUBLE_EQ(kept.complexity, 0.1);

  // Complexity 1.4 is clamped to 1. The V3 category is trimmed and mapped, " coding " to
  // "code_generation", and it overrides the router's plain "analysis". The label is passed through
  // unchanged.
  r.result.Complexity = 1.4;
  r.result.UsedV3 = true;
  r.result.V3Category = " coding ";
  r.result.V3Label = "CODING-HIGH";
  auto v3 = detectRecommendCategoryAndComplexity(&r, "x");
  EXPECT_EQ(v3.category, "code_generation");
  EXPECT_DOUBLE_EQ(v3.complexity, 1);
  EXPECT_TRUE(v3.usedV3);
  EXPECT_EQ(v3.v3Label, "CODING-HIGH");

  // "PLANNING" maps to "analysis" and "REASONING" to "reasoning", so upper-case V3 names are
  // accepted.
  r.result.V3Category = "PLANNING";
  EXPECT_EQ(detectRecommendCategoryAndComplexity(&r, "x").category, "analysis");
  EXPECT_EQ(mapV3CategoryToRecommendCategory("REASONING", "general"), "reasoning");
}

}  // namespace

namespace {

// Builds a candidate with only the fields the pool filters read. Name defaults to empty and
// IsLocal to false.
chat::CandidateModel cand(const std::string& id, const std::string& provider, double centsPerToken,
                         const std::string& name = "", bool local = false) {
  chat::CandidateModel c;
  c.ModelID = id;
  c.Provider = provider;
  c.Name = name;
  c.CostCentsPerToken = centsPerToken;
  c.IsLocal = local;
  return c;
}

// Keeps pool order, so the expectations also check that filtering never reorders.
std::vector<std::string> ids(const std::vector<chat::CandidateModel>& pool) {
  std::vector<std::string> out;
  for (const auto& c : pool) out.push_back(c.ModelID);
  return out;
}

}  // namespace

TEST(ChatRules, PoolFilters) {
  using V = std::vector<std::string>;
  const std::vector<chat::CandidateModel> pool = {cand("paid", "openai", 0.5), cand("cheap", "groq", 0.05),
                                                 cand("x:free", "openrouter", 0), cand("llama3", "ollama", 0, "", true),
                                                 cand("mine", "Custom", 0)};
  chat::chatPipelineState st;
  st.requestID = "r";

  // The per-request cap becomes a per-token limit. Here "paid" at 0.5 goes, while "cheap" at 0.05
  // and the zero-priced entries stay.
  st.workingPrefs.MaxCostCentsPerRequest = 25.6;  // 0.1 cents per token
  EXPECT_EQ(ids(chat::filterPool(st, pool)), V({"cheap", "x:free", "llama3", "mine"}));

  // "mine" costs 0 yet is dropped by OnlyFree, so free is judged by provider and id (":free",
  // ollama), not by price alone.
  st.workingPrefs.MaxCostCentsPerRequest = 0.001;  // excludes the paid ones only
  st.workingPrefs.OnlyFree = true;
  EXPECT_EQ(ids(chat::filterPool(st, pool)), V({"x:free", "llama3"}));

  // Resetting to default prefs clears the cap and OnlyFree before the next case.
  st.workingPrefs = {};
  st.workingPrefs.OnlyLocal = true;
  // "mine" survives OnlyLocal although its IsLocal flag is false, so its "Custom" provider is
  // treated as local.
  EXPECT_EQ(ids(chat::filterPool(st, pool)), V({"llama3", "mine"}));

  // Only-free with no free candidate leaves the pool; a cap that then empties it keeps it empty.
  const std::vector<chat::CandidateModel> paid = {cand("a", "openai", 0.5), cand("b", "openai", 0.7)};
  st.workingPrefs = {};
  st.workingPrefs.OnlyFree = true;
  // OnlyFree with nothing free returns the paid pool unchanged rather than empty.
  EXPECT_EQ(ids(chat::filterPool(st, paid)), V({"a", "b"}));
  st.workingPrefs.MaxCostCentsPerRequest = 1;
  // The cap then empties the pool, and with OnlyFree set it stays empty.
  EXPECT_TRUE(chat::filterPool(st, paid).empty());

  // Without a hard filter an emptied pool comes back whole.
  st.workingPrefs.OnlyFree = false;
  // The same cap without OnlyFree restores the whole pool, as no hard filter demands an empty
  // answer.
  EXPECT_EQ(ids(chat::filterPool(st, paid)), V({"a", "b"}));
}
