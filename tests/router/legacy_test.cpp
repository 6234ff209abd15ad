#include <gtest/gtest.h>

#include <string>

#include "ml/category/category.h"
#include "ml/complexity/complexity.h"
#include "router/features.h"

namespace {

using router::CategoryVerdict;
using router::ComplexityVerdict;

TEST(BlendCategory, ConfidentOpinionWinsOtherwiseConfidencesAverage) {
  const CategoryVerdict rule{"general", 0.5};
  struct Case {
    std::optional<CategoryVerdict> ml;
    CategoryVerdict want;
  } cases[] = {
      {std::nullopt, {"general", 0.5}},
      {CategoryVerdict{"coding", 0.75}, {"coding", 0.75}},
      {CategoryVerdict{"math", 0.7}, {"general", 0.6}},
      {CategoryVerdict{"", 0}, {"general", 0.25}},  // an empty answer still counts as an opinion
  };
  for (const auto& tc : cases) {
    const auto got = router::blendCategory(rule, tc.ml);
    EXPECT_EQ(got.Category, tc.want.Category);
    EXPECT_DOUBLE_EQ(got.Confidence, tc.want.Confidence);
  }
}

TEST(BlendComplexity, ConfidentOpinionWinsOtherwiseWeightedMean) {
  const ComplexityVerdict rule{0.2, 0.6};
  struct Case {
    std::optional<ComplexityVerdict> ml;
    ComplexityVerdict want;
  } cases[] = {
      {std::nullopt, {0.2, 0.6}},
      {ComplexityVerdict{0.9, 0.8}, {0.9, 0.8}},
      {ComplexityVerdict{0.8, 0.4}, {(0.8 * 0.4 + 0.2 * 0.6) / 1.0, 0.5}},
  };
  for (const auto& tc : cases) {
    const auto got = router::blendComplexity(rule, tc.ml);
    EXPECT_DOUBLE_EQ(got.Complexity, tc.want.Complexity);
    EXPECT_DOUBLE_EQ(got.Confidence, tc.want.Confidence);
  }
}

// Stand-in predictors that record whether they were asked.
int categoryCalls = 0;
int complexityCalls = 0;
std::string complexityAskedFor;

std::optional<CategoryVerdict> confidentCoding(std::string_view) {
  ++categoryCalls;
  return CategoryVerdict{"coding", 0.9};
}
std::optional<CategoryVerdict> emptyLabel(std::string_view) {
  ++categoryCalls;
  return CategoryVerdict{"", 0};
}
std::optional<ComplexityVerdict> unsureRegressor(std::string_view category, const router::PromptFeatures&) {
  ++complexityCalls;
  complexityAskedFor = category;
  return ComplexityVerdict{1.0, 0.5};
}

class ClassifyLegacy : public ::testing::Test {
 protected:
  void SetUp() override {
    categoryCalls = 0;
    complexityCalls = 0;
    complexityAskedFor.clear();
  }
  static router::LegacyClassification run(std::string_view prompt, bool catML, bool cxML,
                                          const router::SecondOpinions& ml) {
    return router::classifyLegacy(prompt, router::EstimatePromptFeatures(prompt), catML, cxML, ml);
  }
};

TEST_F(ClassifyLegacy, AsksOnlyWhenTheRuleIsUnsureAndSwitchedOn) {
  // "tides" is "general" 0.5; the classifier's "coding" then has complexity 0
  // with 0.72 by the rule (fewer than five words), so the regressor is asked.
  auto got = run("tides", true, true, {confidentCoding, unsureRegressor});
  EXPECT_EQ(got.Category, "coding");
  EXPECT_DOUBLE_EQ(got.CategoryConfidence, 0.9);
  EXPECT_EQ(complexityAskedFor, "coding");
  EXPECT_DOUBLE_EQ(got.Complexity, 0.5 / 1.22);
  EXPECT_DOUBLE_EQ(got.ComplexityConfidence, 0.61);

  // Switched off: the rules alone.
  got = run("tides", false, false, {confidentCoding, unsureRegressor});
  EXPECT_EQ(got.Category, "general");
  EXPECT_EQ(categoryCalls, 1);
  EXPECT_EQ(complexityCalls, 1);

  // Sure rules: chat 0.9, and "general" complexity with 0.81.
  got = run("hi", true, true, {confidentCoding, unsureRegressor});
  EXPECT_EQ(got.Category, "chat");
  got = run("tides", false, true, {confidentCoding, unsureRegressor});
  EXPECT_DOUBLE_EQ(got.ComplexityConfidence, 0.81);
  EXPECT_EQ(categoryCalls, 1);
  EXPECT_EQ(complexityCalls, 1);
}

TEST_F(ClassifyLegacy, EmptyLabelHalvesTheRuleConfidence) {
  const auto got = run("tides", true, false, {emptyLabel, unsureRegressor});
  EXPECT_EQ(got.Category, "general");
  EXPECT_DOUBLE_EQ(got.CategoryConfidence, 0.25);
}

TEST_F(ClassifyLegacy, RegressorBlendsForTheChosenCategory) {
  // "analysis" 0.7; its complexity rule is unsure (0.72, fewer than five words).
  const std::string prompt = "Explain tides";
  const auto f = router::EstimatePromptFeatures(prompt);
  const auto rule = router::EstimateComplexityRule("analysis", f);
  ASSERT_LT(rule.Confidence, 0.8);
  const auto got = run(prompt, false, true, {confidentCoding, unsureRegressor});
  EXPECT_EQ(complexityAskedFor, "analysis");
  EXPECT_DOUBLE_EQ(got.Complexity, (1.0 * 0.5 + rule.Complexity * rule.Confidence) / (0.5 + rule.Confidence));
  EXPECT_DOUBLE_EQ(got.ComplexityConfidence, (0.5 + rule.Confidence) / 2);
}

TEST_F(ClassifyLegacy, UnavailablePredictorsKeepTheRules) {
  // No model folder to load from, whatever models/ ships.
  category::ResetClassifierForTesting({});
  complexity::ResetRegressorForTesting({});
  EXPECT_FALSE(router::DetectCategoryML("tides"));
  EXPECT_FALSE(router::EstimateComplexityML("general", {}));
  const auto got = router::classifyLegacy("tides", router::EstimatePromptFeatures("tides"), true, true);
  EXPECT_EQ(got.Category, "general");
  EXPECT_DOUBLE_EQ(got.CategoryConfidence, 0.5);
  EXPECT_DOUBLE_EQ(got.ComplexityConfidence, 0.81);
}

TEST(BadPrompts, AlwaysClassified) {
  std::string big(10 << 20, 'a');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = ' ';
  big[100] = '\0';
  big[200] = '\xff';
  const std::string prompts[] = {"", std::string("\0\0\0", 3), "\xc3\x28 \xe2\x82", "\xf0\x9f\x98", big};
  for (const auto& p : prompts) {
    const auto f = router::EstimatePromptFeatures(p);
    EXPECT_GE(f.CharLen, 0);
    const auto got = router::classifyLegacy(p, f, true, true);
    EXPECT_FALSE(got.Category.empty());
    EXPECT_GE(got.Complexity, 0);
    EXPECT_LE(got.Complexity, 1);
  }
}

}  // namespace
