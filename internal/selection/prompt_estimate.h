#pragma once
// The quick verdict on a prompt that the generation and recommendation
// handlers use: "basic" for trivial prompts, else the machine-learned
// category and complexity, with neutral answers where a predictor is missing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace selection {

struct PromptEstimate {
  std::string Category;
  double Complexity = 0.5;  // normally in [0, 1]
};

// What the complexity regressor is given, measured on the trimmed prompt.
struct PromptMeasures {
  int64_t Length = 0;  // bytes
  int64_t Words = 0;
  int64_t Lines = 0;   // line feeds + 1
  int64_t Tokens = 0;  // ⌊words × 1.3⌋
  bool HasCode = false;  // a code fence (three backquotes)
  int64_t CodeBlocks = 0;  // fences / 2
  int64_t Questions = 0;   // "?" characters
  bool HasMath = false;    // a "$"
  bool HasMultiStep = false;  // "step" or "then"
  bool HasGreeting = false;   // begins with "hello" in any case
};

PromptMeasures MeasurePrompt(std::string_view trimmed);

// The two opinions the estimate combines. An empty function is a predictor
// that is not available.
struct PromptPredictors {
  // The category label for the prompt as received; empty when it has none.
  std::function<std::string(std::string_view prompt)> category;
  // The complexity from the measures and the category chosen.
  std::function<double(const PromptMeasures&, std::string_view category)> complexity;
};

// The process-wide classifier and regressor, whichever of them are available now.
PromptPredictors ShippedPredictors();

// ("general", 0.5) for a blank prompt, ("basic", 0.1) for a basic one, else
// the classifier's category ("general" without one) and the regressor's
// complexity (0.5 without one, or when it is not a number ≥ 0).
PromptEstimate DetectCategoryAndComplexity(std::string_view prompt);
PromptEstimate DetectCategoryAndComplexity(std::string_view prompt, const PromptPredictors& predictors);

// "BASIC" below 0.1, "SIMPLE" below 0.25, "MODERATE" below 0.5, "COMPLEX"
// below 0.75, else (not a number too) "VERY_COMPLEX".
std::string GetComplexityType(double complexity);

}  // namespace selection
