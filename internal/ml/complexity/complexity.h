#pragma once
// The complexity regressor: a tree ensemble that estimates how demanding a
// prompt is from measurements the caller takes.

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ml/trees/trees.h"
#include "platform/error.h"

namespace complexity {

// The features ExtractFeatures produces, in its order.
inline constexpr std::array<std::string_view, 19> kFeatureNames = {
    "char_len", "word_count", "line_count", "token_estimate", "code_blocks", "num_questions", "has_code",
    "has_math", "has_multi_step", "has_greeting", "avg_word_len", "punctuation_density", "code_to_text_ratio",
    "question_density", "category_code_generation", "category_math", "category_chat", "category_analysis",
    "category_general"};

// The regressor's inputs in a fixed layout; build one with ExtractFeatures.
using FeatureTable = trees::FeatureTable<kFeatureNames>;

struct Prediction {
  double complexity = 0;  // in [0, 1]
  double confidence = 0;  // in [0.3, 0.95]; both 0 when the regressor is not loaded
};

// promptLength is characters for the router and bytes for the store's quick path.
FeatureTable ExtractFeatures(int64_t promptLength, int64_t wordCount, int64_t lineCount, int64_t tokenEstimate,
                             bool hasCode, int64_t codeBlocks, int64_t numQuestions, bool hasMath,
                             bool hasMultiStep, bool hasGreeting, std::string_view category);

class Regressor {
 public:
  Regressor() = default;
  Regressor(const Regressor&) = delete;
  Regressor& operator=(const Regressor&) = delete;

  Prediction Predict(const FeatureTable& features) const;
  bool IsLoaded() const;

  // Reads the first of `files` that reads and decodes; a no-op once loaded.
  platform::Result<> Load(const std::vector<std::string>& files);

 private:
  mutable std::shared_mutex mu_;  // guards model_ and loaded_
  std::optional<trees::Ensemble> model_;
  bool loaded_ = false;
};

// The process-wide regressor, loaded once.
platform::Result<Regressor*> GetRegressor();

// Tests only: drops the process-wide regressor; the next GetRegressor loads
// afresh from `dirs` (each holding complexity_model.json) instead of the usual
// folders (none: the load fails).
void ResetRegressorForTesting(std::vector<std::string> dirs);

}  // namespace complexity
