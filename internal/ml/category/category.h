#pragma once
// The machine-learned category classifier: a process-wide instance that loads
// itself on first use and answers a label with its probability.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace category {

struct Prediction {
  std::string label;                           // empty when no backend answered
  std::map<std::string, double> probabilities;  // label to probability; empty when no backend answered
  double confidence = 0;                        // the winning probability
};

class FastTextModel;
class LegacyModel;

class Classifier {
 public:
  Classifier();
  ~Classifier();
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;

  // Configures both backends from a model directory; fails when neither is usable.
  platform::Result<> Load(const std::string& dir);
  bool IsLoaded() const;
  // Safe to call from any number of threads at once.
  Prediction Predict(std::string_view prompt) const;

 private:
  platform::Result<> tryConfigureFastText(const std::string& dir);
  platform::Result<> loadLegacyClassifier(const std::string& dir);

  mutable std::shared_mutex mu_;  // guards every field below
  std::string fasttextProgram_;   // empty: the model runs in this process
  std::string fasttextModelPath_;
  std::shared_ptr<const FastTextModel> fasttext_;  // the in-process model, when no program is used
  bool fasttextReady_ = false;
  std::shared_ptr<const LegacyModel> legacy_;
  bool loaded_ = false;
};

// The process-wide classifier, loaded once; a failure names why it is unavailable.
platform::Result<Classifier*> GetClassifier();

// Tests only: drops the process-wide classifier; the next GetClassifier loads
// afresh from `dirs` instead of the usual folders (none: the load fails).
void ResetClassifierForTesting(std::vector<std::string> dirs);

}  // namespace category
