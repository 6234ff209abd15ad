#include "router/router.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "router/startup.h"
#include "router/text.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedCwd;
using testsupport::TempDir;

std::vector<llm::LLMConfig> configuredModels() {
  return {
      {.ID = "openai/gpt-4o", .Provider = "openai", .Model = "gpt-4o", .CostPer1KTokens = 0.00625},
      {.ID = "OpenAI/GPT-4o", .Provider = "OpenAI", .Model = "GPT-4o"},
      {.ID = "groq/llama3-8b", .Provider = "groq", .Model = "llama3-8b"},
  };
}

std::vector<std::string> ids(const std::vector<router::ModelMeta>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.ID);
  return out;
}

TEST(RouterConfig, DefaultIsTheBuiltInTemplate) {
  const router::RouterConfig c;
  EXPECT_EQ(c.GlobalMaxCostCentsPerRequest, 0);
  EXPECT_EQ(c.LongPromptTokenThreshold, 800);
  EXPECT_EQ(c.HighComplexityThreshold, 3);
  EXPECT_TRUE(c.EnableCategoryComplexityV3);
  EXPECT_EQ(c.CategoryComplexityV3Mode, "active");
  EXPECT_EQ(c.V3CanaryPercent, 10);
  EXPECT_EQ(c.V3Tier1ShortcutThreshold, 0.9);
  EXPECT_EQ(c.V3LongContextThreshold, 50000);
  EXPECT_TRUE(c.EnableCategoryML);
  EXPECT_TRUE(c.EnableComplexityML);
  EXPECT_TRUE(c.EnableBehaviorML);
  EXPECT_EQ(c.MinCategoryConfidence, 0.6);
  EXPECT_EQ(c.MinComplexityConfidence, 0.6);
  EXPECT_EQ(c.BehaviorAlpha, 0.1);
  EXPECT_EQ(c.DefaultBehaviorShare, 0);
  EXPECT_EQ(c.MLCompositeScale, 0);
  EXPECT_FALSE(c.PerArenaWeights.has_value());
}

TEST(RouterConfigFromScoring, TakesShareScaleAndFullArenas) {
  config::ScoringConfig scoring;
  scoring.MLInfluenceDefault = 0.9;
  scoring.BehaviorShareDefault = 0.3;
  scoring.MLCompositeScale = 2.5;
  scoring.PerArenaWeights = std::map<std::string, std::vector<double>>{
      {"coding", {0.5, 0.25, 0.25}},
      {"long", {0.1, 0.2, 0.3, 0.4}},
      {"short", {0.5, 0.5}},
  };
  const auto c = router::RouterConfigFromScoring(scoring);
  EXPECT_EQ(c.DefaultBehaviorShare, 0.3);
  EXPECT_EQ(c.MLCompositeScale, 2.5);
  ASSERT_TRUE(c.PerArenaWeights.has_value());
  const std::map<std::string, std::array<double, 3>> want = {{"coding", {0.5, 0.25, 0.25}}, {"long", {0.1, 0.2, 0.3}}};
  EXPECT_EQ(*c.PerArenaWeights, want);
  // Everything else stays at the template.
  EXPECT_EQ(c.LongPromptTokenThreshold, 800);
  EXPECT_EQ(c.CategoryComplexityV3Mode, "active");
  EXPECT_EQ(c.MinCategoryConfidence, 0.6);
}

TEST(RouterConfigFromScoring, NoArenasGiveAnEmptyTable) {
  config::ScoringConfig scoring;
  const auto c = router::RouterConfigFromScoring(scoring);
  ASSERT_TRUE(c.PerArenaWeights.has_value());
  EXPECT_TRUE(c.PerArenaWeights->empty());
}

TEST(RuleBasedRouter, MLCompositeScaleDefaultsToTenOnlyForZero) {
  struct Case {
    double configured;
    double want;
  } cases[] = {{0, 10}, {2.5, 2.5}, {-1, -1}};
  for (const auto& tc : cases) {
    router::RouterConfig cfg;
    cfg.MLCompositeScale = tc.configured;
    EXPECT_EQ(router::RuleBasedRouter({}, cfg).MLCompositeScale(), tc.want) << tc.configured;
  }
}

TEST(RuleBasedRouter, LookupsIgnoreCaseAndTakeTheFirstInListOrder) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const auto r = router::NewRuleBasedRouter(configuredModels(), {});

  auto byID = r->ModelMetaByID("OPENAI/GPT-4O");
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->ID, "openai/gpt-4o");
  EXPECT_DOUBLE_EQ(byID->CostPer1KTokens, 0.00625);

  auto byName = r->FindModelByProviderAndName("OPENAI", "gpt-4O");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->ID, "openai/gpt-4o");
  EXPECT_EQ(r->FindModelByProviderAndName("Groq", "LLAMA3-8B")->ID, "groq/llama3-8b");

  EXPECT_FALSE(r->ModelMetaByID("openai/gpt-4"));
  EXPECT_FALSE(r->ModelMetaByID(""));
  EXPECT_FALSE(r->FindModelByProviderAndName("openai", "llama3-8b"));
}

TEST(NewRuleBasedRouter, ConfiguredModelsInListOrderWithoutLocalFile) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  router::RouterConfig cfg;
  cfg.MLCompositeScale = 3;
  const auto r = router::NewRuleBasedRouter(configuredModels(), cfg);
  EXPECT_EQ(ids(r->Models()), (std::vector<std::string>{"openai/gpt-4o", "OpenAI/GPT-4o", "groq/llama3-8b"}));
  EXPECT_EQ(r->Models()[0].QualityTier, "very_high");
  EXPECT_EQ(r->Config().MLCompositeScale, 3);
  EXPECT_EQ(r->ModelDB(), nullptr);
  EXPECT_TRUE(r->SpeedCostData().empty());
}

TEST(RuleBasedRouter, RoutesToAModelOfItsList) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const auto r = router::NewRuleBasedRouter(configuredModels(), {});
  const router::Router& asRouter = *r;
  const auto id = asRouter.Route("write a haiku", "auto");
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_TRUE(r->ModelMetaByID(*id).has_value()) << *id;
}

TEST(EqualFold, ComparesUnderSimpleCaseFolding) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"openai/GPT-4o", "OPENAI/gpt-4O", true},
      {"openai", "openai ", false},
      {"", "", true},
      {"ÄRGER", "ärger", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // final sigma folds with sigma
      {"ΌΡΟΣ", "όρος", true},
      {"ПРИВЕТ", "привет", true},
      {"\xE2\x84\xAA", "k", true},  // Kelvin sign
      {"\xff", "\xEF\xBF\xBD", true},  // a stray byte reads as U+FFFD
      {"ab", "abc", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(router::equalFold(tc.a, tc.b), tc.want) << tc.a << " vs " << tc.b;
  }
}

}  // namespace
