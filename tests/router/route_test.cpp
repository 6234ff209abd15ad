#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/behavior/behavior.h"
#include "modeldb/model_db.h"
#include "router/router.h"
#include "store/prefs.h"

namespace {

using router::ModelMeta;
using router::RouterConfig;
using router::RuleBasedRouter;

ModelMeta model(const std::string& id, const std::string& tier, double cost, const std::string& latency) {
  ModelMeta m;
  m.ID = id;
  m.Provider = id.substr(0, id.find('/'));
  m.Model = id.substr(id.find('/') + 1);
  m.QualityTier = tier;
  m.CostPer1KTokens = cost;
  m.LatencyClass = latency;
  return m;
}

// Behaviour bonuses off, so that scores are the rule-based ones.
RouterConfig plainConfig() {
  RouterConfig cfg;
  cfg.EnableBehaviorML = false;
  return cfg;
}

store::UserPrefs prefs(const std::string& priority = "balanced") {
  store::UserPrefs p;
  p.Priority = priority;
  return p;
}

std::string route(const RuleBasedRouter& r, const std::string& prompt, const store::UserPrefs& p) {
  auto got = r.RouteWithPrefs(prompt, "auto", "", p);
  EXPECT_TRUE(got.has_value()) << got.error().message();
  return got.value_or("<failure>");
}

// A slow flagship and a fast small model: balanced picks the first, fast the second.
std::vector<ModelMeta> flagshipAndFast() {
  return {model("cloud/flagship", "very_high", 10, "slow"), model("cloud/small", "low", 10, "fast")};
}

TEST(RouteChoice, ModeSetsPriorityOnlyWhenExact) {
  const RuleBasedRouter r(flagshipAndFast(), plainConfig());
  EXPECT_EQ(r.Route("hi", "fast").value(), "cloud/small");
  EXPECT_EQ(r.Route("hi", "Fast").value(), "cloud/flagship");
  struct Case {
    std::string mode, priority;
  } cases[] = {
      {"fast", "fast"},     {"cheap", "cheap"},         {"accurate", "accurate"}, {"local_first", "local_first"},
      {"Fast", "balanced"}, {"deep_think", "balanced"}, {"auto", "balanced"},     {"", "balanced"}};
  for (const auto& tc : cases) {
    const auto p = RuleBasedRouter::deriveUserPrefs(tc.mode);
    EXPECT_EQ(p.Priority, tc.priority) << tc.mode;
    EXPECT_DOUBLE_EQ(p.MLWeight, 0.1);
    ASSERT_TRUE(p.DisallowedModels.has_value());
    EXPECT_TRUE(p.DisallowedModels->empty());
  }
}

TEST(RouteChoice, TiesKeepFilterOrderUnlessPreferTieSaysOtherwise) {
  auto a = model("x/first", "medium", 1, "fast");
  auto b = model("x/second", "medium", 1, "fast");
  EXPECT_EQ(route(RuleBasedRouter({a, b}, plainConfig()), "hi", prefs()), "x/first");

  // Same price: the model served by its own maker wins over a reseller.
  auto resold = model("openrouter/openai/gpt-4o", "medium", 1, "fast");
  resold.Provider = "openrouter";
  resold.Model = "openai/gpt-4o";
  auto direct = resold;
  direct.ID = "openai/openai/gpt-4o";
  direct.Provider = "openai";
  EXPECT_EQ(route(RuleBasedRouter({resold, direct}, plainConfig()), "hi", prefs()), "openai/openai/gpt-4o");
}

TEST(PreferTie, ByProviderThenByLatencyAndPrice) {
  ModelMeta direct;
  direct.Provider = "openai";
  direct.Model = "openai/gpt-4o";
  direct.CostPer1KTokens = 0.01;
  ModelMeta resold = direct;
  resold.Provider = "openrouter";
  EXPECT_EQ(router::preferTie(direct, resold), 1);
  EXPECT_EQ(router::preferTie(resold, direct), -1);
  EXPECT_EQ(router::originalProviderFromModel(direct), "openai");
  ModelMeta plain;
  plain.Model = "GPT-4o";
  EXPECT_EQ(router::originalProviderFromModel(plain), "gpt-4o");

  ModelMeta cheap, dear;
  cheap.CostPer1KTokens = 0.002;
  cheap.TypicalLatencyMs = 300;
  dear.CostPer1KTokens = 0.003;
  dear.TypicalLatencyMs = 320;
  EXPECT_EQ(router::preferTie(cheap, dear), 1);
  EXPECT_EQ(router::preferTie(dear, cheap), -1);
  dear.TypicalLatencyMs = 400;
  EXPECT_EQ(router::preferTie(cheap, dear), 0);
}

// The low model scores best; the medium and high ones follow in list order.
std::vector<ModelMeta> lowFirst() {
  return {model("m/low", "low", 0, "fast"), model("m/medium", "medium", 10, "slow"),
          model("m/high", "high", 10, "slow"), model("m/plain", "", 10, "")};
}

TEST(RouteChoice, LowConfidenceRules) {
  RouterConfig bothLow = plainConfig();
  bothLow.MinCategoryConfidence = 0.99;  // "hi" is BASIC with 0.95 and 0.95
  bothLow.MinComplexityConfidence = 0.99;
  const RuleBasedRouter both(lowFirst(), bothLow);
  auto p = prefs();
  p.DefaultModelID = "m/plain";
  EXPECT_EQ(route(both, "hi", p), "m/plain");         // the default, whatever the scores
  EXPECT_EQ(route(both, "hi", prefs()), "m/medium");  // not the low-tier winner

  RouterConfig oneLow = bothLow;
  oneLow.MinComplexityConfidence = 0.01;
  const RuleBasedRouter one(lowFirst(), oneLow);
  EXPECT_EQ(route(one, "hi", prefs()), "m/low");  // the low-tier rule needs both
  EXPECT_EQ(route(one, "hi", p), "m/plain");      // the default gains 8: 0.6 + 8 beats 7

  const RuleBasedRouter sure(lowFirst(), plainConfig());
  EXPECT_EQ(route(sure, "hi", p), "m/low");  // sure: the default gains only 5
}

TEST(LearnedWeight, PreferenceWeightAndCaps) {
  RouterConfig cfg;
  auto p = prefs();
  struct Case {
    double mlWeight, alpha;
    bool low;
    double route, ranking;
  } cases[] = {
      {0, 0.1, false, 0.1, 0.1},      // 0: alpha stays; the ranking falls back to alpha
      {2, 0.1, false, 0.2, 0.5},      // the ranking takes the weight itself, capped
      {0.3, 0.1, true, 0.015, 0.15},  // halved at low confidence
      {0, 0, false, 0.1, 0.1},        // no alpha: 0.1
      {-5, 0.1, false, 0.1, -5},      // a negative weight is not a multiplier
      {1e300, 0.1, false, 0.5, 0.5},
  };
  for (const auto& tc : cases) {
    p.MLWeight = tc.mlWeight;
    cfg.BehaviorAlpha = tc.alpha;
    EXPECT_DOUBLE_EQ(router::routeLearnedWeight(cfg, p, tc.low), tc.route) << tc.mlWeight;
    EXPECT_DOUBLE_EQ(router::rankingLearnedWeight(cfg, p, tc.low), tc.ranking) << tc.mlWeight;
  }
}

TEST(RouteChoice, CompositeScaleZeroInRouteButTenInRanking) {
  auto db = std::make_shared<modeldb::ModelDatabase>();
  db->SetModels({{.Provider = "openai", .ModelID = "priced", .InputCostPer1M = 1, .OutputCostPer1M = 1}});
  db->TotalModels = 1;
  RouterConfig cfg = plainConfig();
  cfg.MLCompositeScale = 0;
  RuleBasedRouter r({model("openai/priced", "", 10, ""), model("openai/unpriced", "", 10, "")}, cfg);
  r.SetModelDB(db);
  // (1 - alpha) x base loses to base in the route choice...
  EXPECT_EQ(route(r, "hi", prefs()), "openai/unpriced");
  // ...while the ranking scales the composite score by 10.
  EXPECT_EQ(r.TopCandidates("hi", "auto", prefs(), 1).value(), std::vector<std::string>{"openai/priced"});
}

TEST(BehaviorBonus, FallbackWithoutRanker) {
  behavior::ResetRankerForTesting({});  // whatever models/ ships
  EXPECT_DOUBLE_EQ(router::fallbackBehaviorBonus("abc"), 0.4);
  EXPECT_DOUBLE_EQ(router::fallbackBehaviorBonus(""), 0);
  EXPECT_DOUBLE_EQ(router::BehaviorBonus("chat", "abc"), 0.4);
}

TEST(FilterCandidates, CategoryTestNeverLetsADisallowedModelBack) {
  // No model suits chat: cloud, low tier, no chat strength, no fast class.
  std::vector<ModelMeta> models = {model("c/one", "low", 1, "slow"), model("c/two", "low", 2, "slow"),
                                   model("c/three", "low", 50, "slow")};
  auto p = prefs();
  p.DisallowedModels = std::vector<std::string>{"c/one"};
  p.MaxCostCentsPerRequest = 10;
  const auto got = router::FilterCandidates(models, "chat", p, RouterConfig{}, "", nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "c/two");

  const std::string chat = "Tell me about your favorite movie and the reasons you enjoyed watching it so much";
  const RuleBasedRouter r(models, plainConfig());
  EXPECT_EQ(r.RouteWithPrefs(chat, "auto", "", p).value(), "c/two");
  EXPECT_EQ(r.TopCandidates(chat, "auto", p, 0).value(), std::vector<std::string>{"c/two"});

  p.DisallowedModels = std::vector<std::string>{"c/one", "c/two"};
  const auto none = r.RouteWithPrefs(chat, "auto", "", p);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no allowed models available: every model is disallowed or over the cost cap");
  EXPECT_TRUE(r.TopCandidates(chat, "auto", p, 0).value().empty());
}

TEST(RouteChoice, OnlyFreeAndOnlyLocalFailWithoutCandidates) {
  const RuleBasedRouter r(flagshipAndFast(), plainConfig());
  auto p = prefs();
  p.OnlyFree = true;
  auto got = r.RouteWithPrefs("hi", "auto", "", p);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "no free or local models available: enable paid models or configure free-tier/local models");
  p.OnlyFree = false;
  p.OnlyLocal = true;
  got = r.RouteWithPrefs("hi", "auto", "", p);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "no local models available: add a local model or turn off only-local routing");

  auto local = model("ollama/llama3:8b", "medium", 0, "fast");
  local.Local = true;
  auto models = flagshipAndFast();
  models.push_back(local);
  EXPECT_EQ(route(RuleBasedRouter(models, plainConfig()), "hi", p), "ollama/llama3:8b");
}

TEST(RouteChoice, RouterWithoutModelsAnswersEmpty) {
  const RuleBasedRouter r({}, RouterConfig{});
  EXPECT_EQ(r.Route("hi", "auto").value(), "");
  EXPECT_TRUE(r.TopCandidates("hi", "auto", prefs(), 3).value().empty());
}

TEST(TopCandidates, RankedOrderAndCount) {
  const RuleBasedRouter r(lowFirst(), plainConfig());
  const std::vector<std::string> all = {"m/low", "m/high", "m/medium", "m/plain"};
  EXPECT_EQ(r.TopCandidates("hi", "auto", prefs(), 0).value(), all);
  EXPECT_EQ(r.TopCandidates("hi", "auto", prefs(), 99).value(), all);
  EXPECT_EQ(r.TopCandidates("hi", "auto", prefs(), 2).value(), (std::vector<std::string>{"m/low", "m/high"}));
}

TEST(ScoreModel, PriorityRules) {
  const RuleBasedRouter r({}, RouterConfig{});
  auto m = model("p/m", "high", 0.002, "");
  EXPECT_DOUBLE_EQ(r.ScoreModel(m, prefs("cheap"), {}, r.Config()), -1995);
  m.TypicalLatencyMs = 1000;
  EXPECT_DOUBLE_EQ(r.ScoreModel(m, prefs("balanced"), {}, r.Config()), 3 + 0.5 * 4);
  EXPECT_DOUBLE_EQ(r.ScoreModel(m, prefs("accurate"), {}, r.Config()), 6);
  auto p = prefs();
  p.DisallowedModels = std::vector<std::string>{"p/m"};
  EXPECT_DOUBLE_EQ(r.ScoreModel(m, p, {}, r.Config()), -1e9);
  m.SupportsCode = true;
  EXPECT_DOUBLE_EQ(r.ComputeBaseScore(m, prefs("other"), 10, "code"), 5);  // code support, no priority term
  EXPECT_DOUBLE_EQ(r.ComputeBaseScore(m, prefs("other"), 10, "chat"), 0);
}

TEST(DetectCategoryComplexity, TieredOrLegacyThroughTheRouterInterface) {
  const RuleBasedRouter r({}, RouterConfig{});
  const router::Router& asRouter = r;
  const auto* detector = dynamic_cast<const router::CategoryComplexityDetector*>(&asRouter);
  ASSERT_NE(detector, nullptr);
  auto got = detector->DetectCategoryComplexity("hi");
  EXPECT_TRUE(got.UsedV3);
  EXPECT_EQ(got.Category, "general");
  EXPECT_EQ(got.V3Category, "BASIC");
  EXPECT_EQ(got.V3Label, "BASIC");
  EXPECT_EQ(got.V3Trace, std::vector<std::string>{"tier1.basic conf=0.95 threshold=0.90 hit=true"});

  RouterConfig shadow;
  shadow.CategoryComplexityV3Mode = "shadow";
  got = RuleBasedRouter({}, shadow).DetectCategoryComplexity("hi");
  EXPECT_FALSE(got.UsedV3);
  EXPECT_EQ(got.Category, "chat");
  EXPECT_DOUBLE_EQ(got.CategoryConfidence, 0.9);
  EXPECT_TRUE(got.V3Category.empty() && got.V3Label.empty() && got.V3Trace.empty());
}

TEST(RouteChoice, BadInputGetsAnAnswer) {
  const RuleBasedRouter r(lowFirst(), RouterConfig{});
  std::string big(10 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 9) big[i] = ' ';
  big[5] = '\0';
  big[50] = '\xfe';
  const std::string prompts[] = {"", "\xff\xfe\xfd", std::string("a\0b", 3), big};
  const std::string modes[] = {"", "auto", "\xff", "deep_think", std::string(1000, 'z')};
  for (const auto& prompt : prompts) {
    for (const auto& mode : modes) {
      auto got = r.Route(prompt, mode);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_TRUE(r.ModelMetaByID(*got).has_value());
      if (prompt.size() > 1000) break;  // one mode is enough for the big prompt
    }
  }
  auto p = prefs();
  for (double w : {-3.0, 0.0, 1e9}) {
    p.MLWeight = w;
    p.DefaultModelID = "nobody/none";
    EXPECT_TRUE(r.RouteWithPrefs("hi", "auto", "", p).has_value());
    EXPECT_EQ(r.TopCandidates("hi", "auto", p, 0).value().size(), 4u);
  }
}

}  // namespace
