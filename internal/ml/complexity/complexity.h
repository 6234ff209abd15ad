#pragma once
// The complexity regressor: a tree ensemble that estimates how demanding a
// prompt is from measurements the caller takes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace complexity {

// The regressor's inputs in a fixed layout; build one with ExtractFeatures.
struct FeatureTable {
  std::vector<double> values;
};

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
};

// The process-wide regressor, loaded once.
platform::Result<Regressor*> GetRegressor();

}  // namespace complexity
