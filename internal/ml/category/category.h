#pragma once
// The machine-learned category classifier: a process-wide instance that loads
// itself on first use and answers a label with its probability.

#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace category {

struct Prediction {
  std::string label;                           // empty when no backend answered
  std::map<std::string, double> probabilities;  // label to probability; empty when no backend answered
  double confidence = 0;                        // the winning probability
};

class Classifier {
 public:
  Classifier() = default;
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;

  // Configures both backends from a model directory; fails when neither is usable.
  platform::Result<> Load(const std::string& dir);
  bool IsLoaded() const;
  // Safe to call from any number of threads at once.
  Prediction Predict(std::string_view prompt) const;
};

// The process-wide classifier, loaded once; a failure names why it is unavailable.
platform::Result<Classifier*> GetClassifier();

}  // namespace category
