/*
 * Connects the rule classification to the machine-learned predictors: it fetches the process-wide
 * classifier and regressor, turns their predictions into verdicts, and blends each with the rule's
 * verdict. classifyLegacy settles the category first, because the complexity rule and regressor
 * both take the category name.
 */
#include "ml/category/category.h"
#include "ml/complexity/complexity.h"
#include "router/features.h"

namespace router {

std::optional<CategoryVerdict> DetectCategoryML(std::string_view prompt) {
  auto classifier = category::GetClassifier();
  // An empty handle from GetClassifier means no classifier is available.
  if (!classifier) return std::nullopt;
  auto p = (*classifier)->Predict(prompt);
  return CategoryVerdict{std::move(p.label), p.confidence};
}

std::optional<ComplexityVerdict> EstimateComplexityML(std::string_view categoryName, const PromptFeatures& f) {
  auto regressor = complexity::GetRegressor();
  if (!regressor) return std::nullopt;
  const auto table =
      complexity::ExtractFeatures(f.CharLen, f.WordCount, f.LineCount, f.TokenEstimate, f.HasCode, f.CodeBlocks,
                                  f.NumQuestions, f.HasMath, f.HasMultiStepHints, f.HasGreeting, categoryName);
  const auto p = (*regressor)->Predict(table);
  return ComplexityVerdict{p.complexity, p.confidence};
}

CategoryVerdict blendCategory(CategoryVerdict rule, const std::optional<CategoryVerdict>& ml) {
  if (!ml) return rule;
  // A confident opinion replaces the rule outright; otherwise the rule's label stays and its
  // confidence is averaged: 0.6 with 0.5 gives 0.55.
  if (ml->Confidence >= 0.75) return *ml;
  rule.Confidence = (ml->Confidence + rule.Confidence) / 2;
  return rule;
}

ComplexityVerdict blendComplexity(ComplexityVerdict rule, const std::optional<ComplexityVerdict>& ml) {
  if (!ml) return rule;
  if (ml->Confidence >= 0.75) return *ml;
  // Confidence-weighted mean: rule 0.4 at 0.6 and model 0.8 at 0.2 give (0.24 + 0.16) / 0.8 = 0.5,
  // with confidence 0.4.
  const double weight = ml->Confidence + rule.Confidence;
  // Two zero confidences carry no preference: keep the rule's value rather
  // than divide by zero.
  const double x = weight > 0 ? (ml->Complexity * ml->Confidence + rule.Complexity * rule.Confidence) / weight
                              : rule.Complexity;
  return {x, weight / 2};
}

LegacyClassification classifyLegacy(std::string_view prompt, const PromptFeatures& f, bool enableCategoryML,
                                    bool enableComplexityML, const SecondOpinions& ml) {
  auto cat = DetectCategoryRule(prompt, f);
  // Predictors are asked only when switched on and the rule's confidence is under 0.8.
  if (enableCategoryML && cat.Confidence < 0.8) cat = blendCategory(std::move(cat), ml.category(prompt));
  auto cx = EstimateComplexityRule(cat.Category, f);
  if (enableComplexityML && cx.Confidence < 0.8) cx = blendComplexity(cx, ml.complexity(cat.Category, f));
  return {std::move(cat.Category), cat.Confidence, cx.Complexity, cx.Confidence};
}

}  // namespace router
