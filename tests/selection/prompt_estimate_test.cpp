/*
 * Checks how DetectCategoryAndComplexity turns a prompt into a category and a complexity in [0,
 * 1], using the classifier and regressor passed in PromptPredictors and the text measures from
 * MeasurePrompt. The Injected fixture answers fixed opinions and records what each predictor was
 * given, so tests can see that the classifier gets the raw prompt, the regressor gets measures
 * plus the chosen category, and blank or trivial prompts skip the classifier. GetComplexityType
 * maps a complexity onto named bands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "selection/prompt_estimate.h"

namespace {

using selection::PromptMeasures;
using selection::PromptPredictors;

// Predictors that answer fixed opinions and remember what they were asked.
struct Injected {
  // Returned by the classifier as it stands; an empty label becomes "general" in the estimate.
  std::string label;
  double complexity = 0;
  // Counts classifier calls, so a test can show that a prompt was answered without it.
  int categoryCalls = 0;
  // The last prompt the classifier saw and the measures and category the regressor saw; each call
  // overwrites them.
  std::string seenPrompt;
  std::string seenCategory;
  PromptMeasures seenMeasures;

  // Both lambdas capture this, so the Injected object must outlive every use of the returned
  // predictors.
  PromptPredictors predictors() {
    return {[this](std::string_view p) {
              ++categoryCalls;
              seenPrompt = p;
              return label;
            },
            [this](const PromptMeasures& m, std::string_view c) {
              seenMeasures = m;
              seenCategory = c;
              return complexity;
            }};
  }
};

// Whitespace-only prompts answer general at 0.5 and "hi" answers basic at 0.1, although the
// classifier would say math at 0.9, and the call count stays 0.
TEST(PromptEstimate, BlankAndBasicPromptsNeedNoPredictor) {
  Injected in{.label = "math", .complexity = 0.9};
  for (const char* blank : {"", "   ", " \n\t "}) {
    auto e = selection::DetectCategoryAndComplexity(blank, in.predictors());
    EXPECT_EQ(e.Category, "general");
    EXPECT_EQ(e.Complexity, 0.5);
  }
  auto hi = selection::DetectCategoryAndComplexity("hi", in.predictors());
  EXPECT_EQ(hi.Category, "basic");
  EXPECT_EQ(hi.Complexity, 0.1);
  EXPECT_EQ(in.categoryCalls, 0);
}

TEST(PromptEstimate, CombinesTheOpinions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string label;
    double complexity;
    const char* wantCategory;
    double wantComplexity;
  };
  // An empty label falls back to general; a complexity of 0 is kept, while a negative or NaN one
  // becomes the neutral 0.5.
  for (const auto& c : std::vector<Case>{{"code_generation", 0.8, "code_generation", 0.8},
                                         {"", 0.3, "general", 0.3},
                                         {"math", 0, "math", 0},
                                         {"math", -0.2, "math", 0.5},
                                         {"math", nan, "math", 0.5}}) {
    Injected in{.label = c.label, .complexity = c.complexity};
    auto e = selection::DetectCategoryAndComplexity("  How do I sort a list in Python?\n", in.predictors());
    EXPECT_EQ(e.Category, c.wantCategory) << c.label;
    EXPECT_EQ(e.Complexity, c.wantComplexity) << c.label;
    EXPECT_EQ(in.seenPrompt, "  How do I sort a list in Python?\n");  // the classifier sees the prompt as received
    EXPECT_EQ(in.seenCategory, c.wantCategory);                       // the regressor the category chosen
  }
  // Without either predictor: neutral answers.
  auto none = selection::DetectCategoryAndComplexity("How do I sort a list in Python?", PromptPredictors{});
  EXPECT_EQ(none.Category, "general");
  EXPECT_EQ(none.Complexity, 0.5);
}

// The prompt has a leading "\n " and trailing spaces, which the measures leave out; Questions
// counts both question marks.
TEST(PromptEstimate, MeasuresTheTrimmedPrompt) {
  Injected in{.label = "code", .complexity = 0.4};
  (void)selection::DetectCategoryAndComplexity(
      "\n Hello, why does this fail?\n```python\nprint(1/0)\n```\nFirst step: explain. Costs $5?  ", in.predictors());
  const auto& m = in.seenMeasures;
  EXPECT_EQ(m.Length, 82);
  EXPECT_EQ(m.Words, 13);
  EXPECT_EQ(m.Lines, 5);
  EXPECT_EQ(m.Tokens, 16);  // ⌊13 × 1.3⌋
  EXPECT_TRUE(m.HasCode);
  EXPECT_EQ(m.CodeBlocks, 1);
  EXPECT_EQ(m.Questions, 2);
  EXPECT_TRUE(m.HasMath);
  EXPECT_TRUE(m.HasMultiStep);
  EXPECT_TRUE(m.HasGreeting);

  auto plain = selection::MeasurePrompt("Compare Then and Now");
  EXPECT_FALSE(plain.HasCode);
  EXPECT_FALSE(plain.HasMultiStep);  // case-sensitive
  EXPECT_FALSE(plain.HasGreeting);
  // A lone opening fence counts as no code block.
  EXPECT_EQ(selection::MeasurePrompt("``` one fence").CodeBlocks, 0);
}

TEST(PromptEstimate, AnswersForAnyText) {
  std::string big;
  while (big.size() < 10u << 20) big += "Explain how the bridges of this old city were built, then compare them. ";
  for (const std::string& prompt :
       {std::string(), std::string("\xFF\xFE\x80 broken \xC3"), std::string("Как приготовить борщ дома?"), big}) {
    // Uses the default predictors; only the shape of the answer is checked.
    auto e = selection::DetectCategoryAndComplexity(prompt);
    EXPECT_FALSE(e.Category.empty());
    EXPECT_GE(e.Complexity, 0);
    EXPECT_LE(e.Complexity, 1);
  }
}

// Bands are half-open: below 0.1, below 0.25, below 0.5, below 0.75, then the rest; -1 lands in
// BASIC and NaN in VERY_COMPLEX.
TEST(PromptEstimate, ComplexityTypes) {
  for (const auto& [c, want] : std::vector<std::pair<double, const char*>>{
           {-1, "BASIC"},
           {0.0999, "BASIC"},
           {0.1, "SIMPLE"},
           {0.2499, "SIMPLE"},
           {0.25, "MODERATE"},
           {0.5, "COMPLEX"},
           {0.7499, "COMPLEX"},
           {0.75, "VERY_COMPLEX"},
           {3, "VERY_COMPLEX"},
           {std::nan(""), "VERY_COMPLEX"}}) {
    EXPECT_EQ(selection::GetComplexityType(c), want) << c;
  }
}

}  // namespace
