#include "ml/complexity/complexity.h"

namespace complexity {

// Placeholder until the tree ensemble lands: never available.
FeatureTable ExtractFeatures(int64_t, int64_t, int64_t, int64_t, bool, int64_t, int64_t, bool, bool, bool,
                             std::string_view) {
  return {};
}

Prediction Regressor::Predict(const FeatureTable&) const { return {}; }

platform::Result<Regressor*> GetRegressor() { return platform::Fail("complexity regressor not loaded"); }

}  // namespace complexity
