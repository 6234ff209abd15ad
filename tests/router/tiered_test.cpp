#include "router/tiered.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ml/category/category.h"

namespace {

using router::RouterConfig;
using router::RouteRequest;
using Trace = std::vector<std::string>;

router::V3Classification classify(const std::string& prompt, const RouterConfig& cfg = {},
                                  const std::string& mode = "") {
  const RouteRequest req{prompt, mode, ""};
  return router::classifyAndEstimateV3WithTrace(req, router::EstimatePromptFeatures(prompt), cfg);
}

TEST(TieredClassifier, EmptyPromptFallsThroughEveryTier) {
  category::ResetClassifierForTesting({});  // the trace of the rules alone, whatever models/ ships
  const auto r = classify("");
  EXPECT_EQ(r.Trace, (Trace{
                         "tier1.basic miss",
                         "tier1.simple miss",
                         "tier1.chat conf=0.00 threshold=0.90 hit=false",
                         "tier1.tool conf=0.00 threshold=0.90 hit=false",
                         "tier1.coding conf=0.00 threshold=0.90 hit=false",
                         "tier1.reasoning conf=0.00 threshold=0.90 hit=false",
                         "tier2.semantic_fallback",
                         "tier2.selected category=CHAT level=LOW raw=0.00",
                     }));
  EXPECT_EQ(r.Category, "CHAT");
  EXPECT_EQ(r.Label, "CHAT-LOW");
  EXPECT_DOUBLE_EQ(r.CategoryConfidence, 0.62);
  EXPECT_DOUBLE_EQ(r.Complexity, 0);
  EXPECT_DOUBLE_EQ(r.ComplexityConfidence, 0.7);
  EXPECT_EQ(router::mapV3CategoryToLegacy(r.Category), "chat");
  EXPECT_TRUE(router::classifyAndEstimateV3({"", "", ""}, {}, {}).Trace.empty());
}

TEST(TieredClassifier, HiIsBasicAtTierOne) {
  const auto r = classify("hi");
  EXPECT_EQ(r.Trace, (Trace{"tier1.basic conf=0.95 threshold=0.90 hit=true"}));
  EXPECT_EQ(r.Category, "BASIC");
  EXPECT_EQ(r.Label, "BASIC");
  EXPECT_DOUBLE_EQ(r.Complexity, 0.1);
  EXPECT_DOUBLE_EQ(r.ComplexityConfidence, 0.95);
  EXPECT_DOUBLE_EQ(r.CategoryConfidence, 0.95);
  EXPECT_EQ(router::mapV3CategoryToLegacy(r.Category), "general");
}

TEST(TieredClassifier, ShortcutThresholds) {
  RouterConfig high;
  high.V3Tier1ShortcutThreshold = 0.96;
  auto r = classify("hi", high);
  ASSERT_GE(r.Trace.size(), 4u);
  EXPECT_EQ(r.Trace[0], "tier1.basic conf=0.95 threshold=0.96 hit=false");
  EXPECT_EQ(r.Trace[2], "tier1.chat conf=0.91 threshold=0.96 hit=false");
  EXPECT_EQ(r.Trace[3], "tier1.tool conf=0.00 threshold=0.96 hit=false");
  EXPECT_EQ(classify("Where is Paris?", high).Trace[1], "tier1.simple conf=0.92 threshold=0.96 hit=false");

  RouterConfig low;
  low.V3Tier1ShortcutThreshold = 0.5;
  r = classify("", low);
  EXPECT_EQ(r.Trace[2], "tier1.chat conf=0.00 threshold=0.50 hit=false");
  EXPECT_EQ(r.Trace[3], "tier1.tool conf=0.00 threshold=0.90 hit=false");

  RouterConfig unset;
  unset.V3Tier1ShortcutThreshold = 0;  // 0 or below means 0.9
  EXPECT_EQ(classify("hi", unset).Trace[0], "tier1.basic conf=0.95 threshold=0.90 hit=true");
}

TEST(TieredClassifier, TierZeroSignals) {
  auto r = classify("please set tool_choice to auto for the next call");
  EXPECT_EQ(r.Trace, (Trace{"tier0.tool_metadata hit"}));
  EXPECT_EQ(r.Category, "TOOL");
  EXPECT_DOUBLE_EQ(r.CategoryConfidence, 1.0);
  EXPECT_EQ(router::mapV3CategoryToLegacy(r.Category), "analysis");

  r = classify("hi", {}, "deep_think");
  EXPECT_EQ(r.Trace, (Trace{"tier0.reasoning_metadata hit"}));
  EXPECT_EQ(r.Category, "REASONING");

  std::string words;
  for (int i = 0; i < 40000; ++i) words += "word ";
  r = classify(words);
  EXPECT_EQ(r.Trace, (Trace{"tier0.long_context hit token_estimate=52000"}));
  EXPECT_EQ(r.Category, "REASONING");
  EXPECT_EQ(r.Label.rfind("REASONING-", 0), 0u);
}

TEST(TieredClassifier, SelectedRuleTracesLevelAndRaw) {
  // One code keyword ("function", 3) and one line (1.2): a raw score of 4.2, below
  // the coding rule's 18 for NORMAL.
  const auto r = classify("Write a function that reverses an array");
  EXPECT_EQ(r.Category, "CODING");
  EXPECT_EQ(r.Label, "CODING-LOW");
  EXPECT_EQ(r.Trace.back(), "tier1.coding selected category=CODING level=LOW raw=4.20");
  EXPECT_DOUBLE_EQ(r.Complexity, 0.042);
  EXPECT_DOUBLE_EQ(r.CategoryConfidence, 0.93);
  // 0.7, plus 4.2 / 200, plus 0.05 for a category confidence of at least 0.9.
  EXPECT_DOUBLE_EQ(r.ComplexityConfidence, 0.7 + 4.2 / 200 + 0.05);
}

TEST(ShouldApplyV3, ModeSwitchAndCanary) {
  struct Case {
    bool enabled;
    std::string mode;
    bool want;
  } cases[] = {
      {true, " Active ", true},
      {true, "on", false},
      {true, "shadow", false},
      {false, "active", false},
  };
  for (const auto& tc : cases) {
    RouterConfig cfg;
    cfg.EnableCategoryComplexityV3 = tc.enabled;
    cfg.CategoryComplexityV3Mode = tc.mode;
    EXPECT_EQ(router::shouldApplyV3({"x", "", ""}, cfg), tc.want) << tc.mode;
  }
  EXPECT_EQ(router::normalizeV3Mode(" CANARY"), "canary");
  EXPECT_EQ(router::normalizeV3Mode("on"), "shadow");

  // Prompts whose hash ends, modulo 100, at 9 and at 10.
  std::string at9, at10;
  for (int i = 0; at9.empty() || at10.empty(); ++i) {
    const std::string p = "prompt " + std::to_string(i);
    const auto m = router::fnvLikeHash(p) % 100;
    if (m == 9 && at9.empty()) at9 = p;
    if (m == 10 && at10.empty()) at10 = p;
  }
  auto canary = [](double percent, const std::string& prompt, const std::string& mode = "auto") {
    RouterConfig cfg;
    cfg.CategoryComplexityV3Mode = "canary";
    cfg.V3CanaryPercent = percent;
    return router::shouldApplyV3({prompt, mode, "someone"}, cfg);
  };
  EXPECT_TRUE(canary(10, at9));
  EXPECT_FALSE(canary(10, at10));
  EXPECT_TRUE(canary(0, at9));  // 0 acts as 10
  EXPECT_FALSE(canary(0, at10));
  EXPECT_TRUE(canary(250, at10));                                // 250 acts as 100
  EXPECT_EQ(canary(10, at9, "fast"), canary(10, at9, "cheap"));  // the prompt alone decides
}

TEST(FnvLikeHash, CombinesWholeCodePoints) {
  EXPECT_EQ(router::fnvLikeHash(""), 2166136261u);
  EXPECT_EQ(router::fnvLikeHash("a"), 3826002220u);
  EXPECT_EQ(router::fnvLikeHash("é"), 1812687940u);  // U+00E9 once, not its two bytes
}

TEST(CategoryMaps, LegacyToV3AndBack) {
  struct Case {
    std::string label, v3;
  } toV3[] = {
      {" Basic ", "BASIC"},
      {"chat", "CHAT"},
      {"tool", "TOOL"},
      {"code", "CODING"},
      {"coding", "CODING"},
      {"generation", "CODING"},
      {"code_generation", "CODING"},
      {"math", "REASONING"},
      {"analysis", "REASONING"},
      {"reasoning", "REASONING"},
      {"general", "SIMPLE"},
      {"", "SIMPLE"},
  };
  for (const auto& tc : toV3) EXPECT_EQ(router::mapLegacyMLCategoryToV3(tc.label), tc.v3) << tc.label;
  struct Back {
    std::string v3, legacy;
  } back[] = {
      {"CHAT", "chat"},     {"TOOL", "analysis"},  {"REASONING", "analysis"}, {"CODING", "code_generation"},
      {"BASIC", "general"}, {"SIMPLE", "general"}, {"other", "general"},
  };
  for (const auto& tc : back) EXPECT_EQ(router::mapV3CategoryToLegacy(tc.v3), tc.legacy) << tc.v3;
}

TEST(Tier2, LastRuleWithoutClassifier) {
  category::ResetClassifierForTesting({});
  router::PromptFeatures f;
  EXPECT_EQ(router::resolveTier2SemanticCategory("x", f).Category, "CHAT");
  f.NumQuestions = 2;
  const auto r = router::resolveTier2SemanticCategory("x", f);
  EXPECT_EQ(r.Category, "REASONING");
  EXPECT_DOUBLE_EQ(r.Confidence, 0.65);
}

}  // namespace
