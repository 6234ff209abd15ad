#include <algorithm>
#include <array>

#include "router/features.h"
#include "router/features_internal.h"
#include "router/text.h"

namespace router {

CategoryVerdict DetectCategoryRule(std::string_view prompt, const PromptFeatures& f) {
  if (f.HasCode || f.CodeBlocks > 0) return {"code_generation", f.CodeBlocks > 0 ? 0.95 : 0.9};
  if (f.HasMath) return {"math", 0.85};
  if (f.HasGreeting) return {"chat", 0.9};
  if (f.WordCount > 100 && (f.HasMultiStepHints || f.NumQuestions > 2)) return {"analysis", 0.75};
  if (f.NumQuestions > 0 && f.WordCount < 50) return {"general", 0.7};
  const std::string lowered = toLowerUnicode(prompt);
  constexpr std::array<std::string_view, 3> kAnalysis = {"explain", "describe", "analyze"};
  constexpr std::array<std::string_view, 3> kGeneration = {"write", "create", "generate"};
  if (containsAny(lowered, kAnalysis)) return {"analysis", 0.7};
  if (containsAny(lowered, kGeneration)) return {"generation", 0.6};
  return {"general", 0.5};
}

ComplexityVerdict EstimateComplexityRule(std::string_view category, const PromptFeatures& f) {
  double base = static_cast<double>(EstimateComplexity(f)) / 5;
  double confidence = 0.8;
  auto raise = [&](double by) { base = std::min(1.0, base + by); };
  if (category == "chat" || category == "general") {
    if (f.WordCount >= 30) {
      confidence = 0.8;
    } else {
      base = std::max(0.0, base - 0.1);
      confidence = 0.9;
    }
  } else if (category == "math") {
    if (f.HasMath) {
      raise(0.15);
      confidence = 0.9;
    }
  } else if (category == "analysis") {
    if (f.HasMultiStepHints) {
      raise(0.2);
      confidence = 0.85;
    }
  } else if (category == "code_generation") {
    if (f.CodeBlocks > 1 || f.LineCount > 20) {
      raise(0.2);
      confidence = 0.85;
    }
  }
  if (f.HasMultiStepHints) raise(0.15);
  if (f.WordCount < 5 || f.WordCount > 500) confidence *= 0.9;
  return {base, confidence};
}

}  // namespace router
