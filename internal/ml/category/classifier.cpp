#include "ml/category/category.h"

namespace category {

// Placeholder until the backends land: the classifier is never available, so
// callers keep their rule-based answers.
platform::Result<> Classifier::Load(const std::string& dir) {
  return platform::Fail("no category classifier backend available: {}", dir);
}

bool Classifier::IsLoaded() const { return false; }

Prediction Classifier::Predict(std::string_view) const { return {}; }

platform::Result<Classifier*> GetClassifier() { return platform::Fail("classifier not loaded"); }

}  // namespace category
