#pragma once
// The router's first look at a prompt: cheap measurements, the fixed rules
// that turn them into a category and a complexity (the legacy classification),
// the machine-learned second opinions, and the signal tests of the tiered
// classifier's early tiers. All of it takes any bytes and never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace router {

// The request as the router receives it.
struct RouteRequest {
  std::string Prompt{};
  std::string Mode{};    // caller's routing mode ("auto", "fast", ...); free text
  std::string UserID{};  // empty for anonymous calls
};

// Measurements of one prompt; a plain value.
struct PromptFeatures {
  int64_t TokenEstimate = 0;  // WordCount x 1.3, truncated
  int64_t WordCount = 0;      // white-space separated words
  int64_t CharLen = 0;        // code points
  int64_t LineCount = 0;      // "\n" count + 1; 0 for an empty prompt
  int64_t CodeBlocks = 0;     // "```" count / 2
  int64_t NumQuestions = 0;
  bool HasCode = false;
  bool HasMath = false;
  bool HasMultiStepHints = false;
  bool HasGreeting = false;
};

PromptFeatures EstimatePromptFeatures(std::string_view prompt);

bool detectCode(std::string_view prompt);
bool detectMath(std::string_view prompt);
bool detectMultiStep(std::string_view prompt);
bool detectGreeting(std::string_view prompt);
int64_t countQuestions(std::string_view prompt);

// Complexity level 0 to 5.
int64_t EstimateComplexity(const PromptFeatures& f);

struct CategoryVerdict {
  std::string Category;
  double Confidence = 0;
};

struct ComplexityVerdict {
  double Complexity = 0;  // in [0, 1]
  double Confidence = 0;
};

CategoryVerdict DetectCategoryRule(std::string_view prompt, const PromptFeatures& f);
ComplexityVerdict EstimateComplexityRule(std::string_view category, const PromptFeatures& f);

// The machine-learned opinions; nullopt when the predictor is unavailable. An
// available classifier may answer an empty label: that is a low-confidence
// opinion, not the absence of one.
std::optional<CategoryVerdict> DetectCategoryML(std::string_view prompt);
std::optional<ComplexityVerdict> EstimateComplexityML(std::string_view category, const PromptFeatures& f);

// Signal tests of the tiered classifier's tiers 0 and 1.
bool hasToolMetadataSignal(std::string_view text);
bool hasReasoningMetadataSignal(const RouteRequest& req, std::string_view prompt);
bool isBasicHeuristic(std::string_view prompt, const PromptFeatures& f);
bool isSimpleHeuristic(std::string_view prompt, const PromptFeatures& f);

// The legacy classification's answer.
struct LegacyClassification {
  std::string Category;
  double CategoryConfidence = 0;
  double Complexity = 0;
  double ComplexityConfidence = 0;
};

// The rule's category weighed against the classifier's opinion.
CategoryVerdict blendCategory(CategoryVerdict rule, const std::optional<CategoryVerdict>& ml);
// The rule's complexity weighed against the regressor's opinion.
ComplexityVerdict blendComplexity(ComplexityVerdict rule, const std::optional<ComplexityVerdict>& ml);

// Where the legacy classification gets its second opinions; the default asks
// the process-wide predictors. Each is asked only when the rule is unsure.
struct SecondOpinions {
  std::optional<CategoryVerdict> (*category)(std::string_view prompt) = DetectCategoryML;
  std::optional<ComplexityVerdict> (*complexity)(std::string_view category,
                                                 const PromptFeatures& f) = EstimateComplexityML;
};

// The rules, with the two predictors' opinions when the router's switches
// (EnableCategoryML, EnableComplexityML) turn them on.
LegacyClassification classifyLegacy(std::string_view prompt, const PromptFeatures& f, bool enableCategoryML,
                                    bool enableComplexityML, const SecondOpinions& ml = {});

}  // namespace router
