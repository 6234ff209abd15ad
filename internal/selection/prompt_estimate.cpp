/*
 * Estimates a prompt's category and complexity. A rule-based categoriser can answer "basic" first.
 * Otherwise a classifier labels the trimmed-free prompt and a regressor scores complexity from
 * surface measures of the trimmed prompt, with fixed neutral answers when a predictor is absent.
 * Predictors are injectable for callers that supply their own.
 */
#include "selection/prompt_estimate.h"

#include <cmath>

#include "ml/category/category.h"
#include "ml/complexity/complexity.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "store/prompt_categorizer.h"

namespace selection {

namespace {

int64_t countOf(std::string_view s, std::string_view what) {
  int64_t n = 0;
  // Matches do not overlap, since each search resumes after the previous match; seven backquotes
  // hold two fences.
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

PromptMeasures MeasurePrompt(std::string_view trimmed) {
  PromptMeasures m;
  m.Length = static_cast<int64_t>(trimmed.size());
  m.Words = static_cast<int64_t>(platform::CountFields(trimmed));
  m.Lines = countOf(trimmed, "\n") + 1;
  // Example: 10 words give 13 tokens.
  m.Tokens = static_cast<int64_t>(std::floor(static_cast<double>(m.Words) * 1.3));
  const int64_t fences = countOf(trimmed, "```");
  m.HasCode = fences > 0;
  // Three fences give one block.
  m.CodeBlocks = fences / 2;
  m.Questions = countOf(trimmed, "?");
  m.HasMath = trimmed.find('$') != std::string_view::npos;
  // Case-sensitive substring test, so "then" also matches inside a longer word.
  m.HasMultiStep = trimmed.find("step") != std::string_view::npos || trimmed.find("then") != std::string_view::npos;
  m.HasGreeting = platform::LowerASCII(trimmed.substr(0, 5)) == "hello";
  return m;
}

PromptPredictors ShippedPredictors() {
  PromptPredictors p;
  // Each predictor captures the shared object available now; an unavailable one leaves its
  // function empty.
  if (auto c = category::GetClassifier()) {
    p.category = [classifier = *c](std::string_view prompt) { return classifier->Predict(prompt).label; };
  }
  if (auto r = complexity::GetRegressor()) {
    p.complexity = [regressor = *r](const PromptMeasures& m, std::string_view category) {
      return regressor
          ->Predict(complexity::ExtractFeatures(m.Length, m.Words, m.Lines, m.Tokens, m.HasCode, m.CodeBlocks,
                                                m.Questions, m.HasMath, m.HasMultiStep, m.HasGreeting, category))
          .complexity;
    };
  }
  return p;
}

PromptEstimate DetectCategoryAndComplexity(std::string_view prompt) {
  return DetectCategoryAndComplexity(prompt, ShippedPredictors());
}

PromptEstimate DetectCategoryAndComplexity(std::string_view prompt, const PromptPredictors& predictors) {
  const std::string_view trimmed = platform::TrimUnicodeSpace(prompt);
  if (trimmed.empty()) return {"general", 0.5};
  // The rule-based verdict wins before either predictor is consulted.
  if (store::NewPromptCategorizer().DetectCategory(trimmed) == "basic") return {"basic", 0.1};

  PromptEstimate e{"general", 0.5};
  if (predictors.category) {
    // The classifier gets the prompt as received, while the measures use the trimmed text.
    if (std::string label = predictors.category(prompt); !label.empty()) e.Category = std::move(label);
  }
  if (predictors.complexity) {
    const double c = predictors.complexity(MeasurePrompt(trimmed), e.Category);
    // A NaN fails the comparison too; values above 1 are accepted as they are.
    if (c >= 0) e.Complexity = c;  // a negative value or not a number stays 0.5
  }
  return e;
}

std::string GetComplexityType(double complexity) {
  if (complexity < 0.1) return "BASIC";
  // Bounds are exclusive above, so 0.25 is "MODERATE".
  if (complexity < 0.25) return "SIMPLE";
  if (complexity < 0.5) return "MODERATE";
  if (complexity < 0.75) return "COMPLEX";
  return "VERY_COMPLEX";
}

}  // namespace selection
