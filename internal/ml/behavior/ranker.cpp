#include <cmath>

#include "ml/behavior/behavior.h"

namespace behavior {

// Placeholder until the tree ensemble lands: never available.
FeatureTable ExtractFeatures(int64_t, int64_t, double, int64_t, int64_t, std::string_view, std::string_view, double,
                             int64_t, double, int64_t) {
  return {};
}

double Ranker::Predict(const FeatureTable&) const { return 0; }

double NormalizeScore(double raw) { return 1.0 / (1.0 + std::exp(-raw / 5.0)); }

platform::Result<Ranker*> GetRanker() { return platform::Fail("behavior ranker not loaded"); }

}  // namespace behavior
