/*
 * Tests the complexity regressor, a tree model in JSON. Its prediction is base_score plus every
 * tree's output, clamped to [0, 1], and its confidence falls as the trees' outputs spread. It also
 * checks feature extraction from the measurements made by router::EstimatePromptFeatures, and the
 * once-only global load behind GetRegressor. Finally, the shipped model must match the trainer and
 * beat the rule estimate on held-out prompts.
 */
#include "ml/complexity/complexity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ml_support.h"
#include "router/features.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::TempDir;
using testsupport::WriteFile;

// A model of flat trees: tree i always gives outputs[i].
std::string modelOf(double base, const std::vector<double>& outputs) {
  // Each tree is a single leaf with node id 0, so it adds its value whatever the features.
  json trees = json::array();
  for (double v : outputs) trees.push_back({{"nodeid", 0}, {"leaf", v}});
  return json{{"objective", "reg:squarederror"}, {"base_score", base}, {"trees", trees}}.dump();
}

complexity::Prediction predictWith(const std::string& model) {
  TempDir dir;
  WriteFile(dir / "complexity_model.json", model);
  complexity::Regressor r;
  // Load here takes file paths, while ResetRegressorForTesting takes directories that hold
  // complexity_model.json.
  auto loaded = r.Load({(dir / "complexity_model.json").string()});
  EXPECT_TRUE(loaded.has_value());
  // An empty FeatureTable is enough, since leaf-only trees test no feature.
  return r.Predict(complexity::FeatureTable{});
}

TEST(RegressorPredict, VarianceGivesConfidenceAndTheSumIsLimited) {
  // Complexity is base plus the sum of outputs: 0.1 + 0.6 = 0.7, −0.5 + 0.3 clamps to 0, and 0.5 +
  // 1.2 clamps to 1. Variance is taken over the population, so {0, 1} gives 0.25 and {−0.1, 0.1}
  // gives 0.01. No spread, one tree or no trees all give 0.95.
  struct Case {
    const char* name;
    double base;
    std::vector<double> outputs;
    double complexity, confidence;
  } cases[] = {
      {"equal outputs", 0.1, {0.2, 0.2, 0.2}, 0.7, 0.95},
      {"outputs 0 and 1: variance 0.25", 0, {0, 1}, 1, 0.3},
      {"raw sum below 0", -0.5, {0.3}, 0, 0.95},
      {"raw sum above 1", 0.5, {0.6, 0.6}, 1, 0.95},
      {"no trees", 0.42, {}, 0.42, 0.95},
      {"variance 0.01", 0.5, {-0.1, 0.1}, 0.5, 1 / 1.1},
  };
  for (const auto& c : cases) {
    auto p = predictWith(modelOf(c.base, c.outputs));
    EXPECT_NEAR(p.complexity, c.complexity, 1e-12) << c.name;
    EXPECT_NEAR(p.confidence, c.confidence, 1e-12) << c.name;
  }
  // An unloaded regressor answers 0 for both.
  complexity::Regressor unloaded;
  auto p = unloaded.Predict(complexity::FeatureTable{});
  EXPECT_EQ(p.complexity, 0);
  EXPECT_EQ(p.confidence, 0);
}

TEST(ComplexityFeatures, RatiosAndCategories) {
  // The arguments follow the order of the router feature fields, as in the call further down. With
  // every count at 0 the ratios come out 0 rather than undefined, and "coding" sets none of the
  // category flags.
  auto t = complexity::ExtractFeatures(0, 0, 0, 0, true, 0, 0, false, false, false, "coding");
  for (auto name : {"avg_word_len", "punctuation_density", "code_to_text_ratio", "question_density",
                    "category_code_generation", "category_general"}) {
    EXPECT_EQ(t.Get(name), 0.0) << name;
  }
  // avg_word_len is 400 characters over 80 words, giving 5.
  t = complexity::ExtractFeatures(400, 80, 3, 104, true, 2, 4, true, false, true, "math");
  EXPECT_EQ(t.Get("code_to_text_ratio"), 0.5);
  EXPECT_EQ(t.Get("avg_word_len"), 5.0);
  EXPECT_EQ(t.Get("punctuation_density"), 0.01);
  EXPECT_EQ(t.Get("question_density"), 0.05);
  EXPECT_EQ(t.Get("has_math"), 1.0);
  EXPECT_EQ(t.Get("has_multi_step"), 0.0);
  EXPECT_EQ(t.Get("category_math"), 1.0);
  EXPECT_EQ(t.Get("category_chat"), 0.0);
  // With has_code false the code ratio is 0, even though code blocks are still passed.
  t = complexity::ExtractFeatures(400, 80, 3, 104, false, 2, 4, true, false, true, "Math");
  EXPECT_EQ(t.Get("code_to_text_ratio"), 0.0);
  EXPECT_EQ(t.Get("category_math"), 0.0);  // the category is compared exactly
}

TEST(RegressorLoad, FailsOnceWithItsTextThenNotLoaded) {
  TempDir dir;
  // Truncated JSON makes the first GetRegressor report a decode error.
  WriteFile(dir / "complexity_model.json", R"({"base_score": 0.5, "trees": [)");
  complexity::ResetRegressorForTesting({dir.path().string()});
  auto first = complexity::GetRegressor();
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().message().starts_with("could not load complexity model from any path: decode "))
      << first.error().message();
  // The failure is kept until the next reset.
  auto second = complexity::GetRegressor();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "complexity regressor not loaded");

  // A reset drops the kept failure. An empty path list then fails, and the shipped directory
  // loads.
  complexity::ResetRegressorForTesting({});
  EXPECT_FALSE(complexity::GetRegressor().has_value());
  complexity::ResetRegressorForTesting({(mltest::ModelsDir() / "EstimateComplexityML").string()});
  EXPECT_TRUE(complexity::GetRegressor().has_value());
}

TEST(RegressorLoad, TreePointingAtItsAncestorLeavesItUnavailable) {
  TempDir dir;
  // Node 1's "yes" names node 0, its parent, so loading rejects the file before any walk could
  // loop.
  WriteFile(dir / "complexity_model.json", R"({"base_score": 0.5, "trees": [{"nodeid": 0, "split": "char_len",
    "split_condition": 3, "yes": 1, "no": 1, "missing": 1,
    "children": [{"nodeid": 1, "split": "word_count", "yes": 0, "no": 2, "missing": 2,
                  "children": [{"nodeid": 2, "leaf": 0.1}]}]}]})");
  complexity::ResetRegressorForTesting({dir.path().string()});
  auto r = complexity::GetRegressor();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("could not load complexity model from any path: {}/complexity_model.json: tree 0: node 1: "
                        "\"yes\" names node 0, the node itself or one above it",
                        dir.path().string()));
}

// The shipped model gives the booster's own predictions for the rows the
// training step wrote.
TEST(ShippedRegressor, ReproducesTheTrainersPredictions) {
  complexity::Regressor r;
  ASSERT_TRUE(r.Load({(mltest::ModelsDir() / "EstimateComplexityML" / "complexity_model.json").string()}));
  std::ifstream in(mltest::ModelsDir() / "training" / "fixtures" / "complexity_predictions.json");
  const json fixture = json::parse(in);
  // Fixture features are set by name, so their order only has to cover the same number of names.
  std::vector<std::string> names = fixture["feature_names"];
  ASSERT_EQ(names.size(), complexity::kFeatureNames.size());
  ASSERT_FALSE(fixture["rows"].empty());
  for (const auto& row : fixture["rows"]) {
    complexity::FeatureTable t;
    for (size_t i = 0; i < names.size(); ++i) t.Set(names[i], row["features"][i].get<double>());
    // The trainer's raw prediction is clamped the way the regressor clamps, then compared within
    // 1e-5.
    const double want = std::clamp(row["prediction"].get<double>(), 0.0, 1.0);
    EXPECT_NEAR(r.Predict(t).complexity, want, 1e-5) << row.dump();
  }
}

// On prompts it never saw, the regressor errs less than the rules.
TEST(ShippedRegressor, BeatsTheRulesOnHeldOutPrompts) {
  complexity::Regressor r;
  ASSERT_TRUE(r.Load({(mltest::ModelsDir() / "EstimateComplexityML" / "complexity_model.json").string()}));
  const auto heldout = mltest::ReadHeldout();
  ASSERT_GE(heldout.size(), 100u);
  double ruleError = 0, modelError = 0;
  for (const auto& h : heldout) {
    const auto f = router::EstimatePromptFeatures(h.prompt);
    // The rule error uses the same feature estimate as the model, so only the estimator differs.
    ruleError += std::abs(router::EstimateComplexityRule(h.category, f).Complexity - h.complexity);
    const auto t = complexity::ExtractFeatures(f.CharLen, f.WordCount, f.LineCount, f.TokenEstimate, f.HasCode,
                                               f.CodeBlocks, f.NumQuestions, f.HasMath, f.HasMultiStepHints,
                                               f.HasGreeting, h.category);
    modelError += std::abs(r.Predict(t).complexity - h.complexity);
  }
  const double n = static_cast<double>(heldout.size());
  RecordProperty("rule_mae", std::to_string(ruleError / n));
  RecordProperty("regressor_mae", std::to_string(modelError / n));
  // Both mean absolute errors are recorded before the comparison.
  EXPECT_LT(modelError / n, ruleError / n);
}

}  // namespace
