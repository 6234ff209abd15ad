/*
 * Builds the complexity regressor's 19-slot feature table from measurements the caller takes, and
 * evaluates a loaded tree ensemble over it under a reader-writer lock. One process-wide Regressor
 * lives in a LoadOnce holder whose loader tries three model folders in order; GetRegressor returns
 * it through eventloop::GetLoaded, and tests replace the loader with ResetRegressorForTesting.
 * Load takes the exclusive lock and keeps the first file that decodes, while Predict and IsLoaded
 * take the shared lock, so predictions can run side by side once a model is in.
 */
#include <algorithm>
#include <mutex>

#include "eventloop/load_once.h"
#include "ml/complexity/complexity.h"
#include "platform/load_once.h"

namespace complexity {

namespace {

constexpr std::string_view kFileName = "complexity_model.json";
constexpr std::array<std::string_view, 5> kCategories = {"code_generation", "math", "chat", "analysis", "general"};
// The five one-hot category slots start at 14 because the fourteen values assigned before them
// fill slots 0 to 13 in kFeatureNames order.
constexpr size_t kFirstCategory = 14;  // "category_code_generation"

// Keeps the folders' order, which is the order Load tries the files in.
std::vector<std::string> filesIn(const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  for (const auto& d : dirs) files.push_back(d + "/" + std::string(kFileName));
  return files;
}

platform::LoadOnce<Regressor>& global() {
  static platform::LoadOnce<Regressor> instance(
      [](Regressor& r) {
        // The folders are relative to the working directory; the first whose file loads is kept.
        return r.Load(filesIn({"models/EstimateComplexityML", "../../../models/EstimateComplexityML",
                               "../../models/EstimateComplexityML"}));
      },
      "complexity regressor not loaded");
  return instance;
}

}  // namespace

FeatureTable ExtractFeatures(int64_t promptLength, int64_t wordCount, int64_t lineCount, int64_t tokenEstimate,
                             bool hasCode, int64_t codeBlocks, int64_t numQuestions, bool hasMath,
                             bool hasMultiStep, bool hasGreeting, std::string_view category) {
  const double length = static_cast<double>(promptLength);
  const double words = static_cast<double>(wordCount);
  const double questions = static_cast<double>(numQuestions);
  const double blocks = static_cast<double>(codeBlocks);
  FeatureTable t;
  // Slots past the fourteen listed start at 0. For example, 120 characters, 20 words and 3
  // questions give avg_word_len 6, punctuation_density 0.025 and question_density 0.15; with code
  // and 2 blocks, code_to_text_ratio is 2*100/120 ≈ 1.67, and it is 0 without code.
  t.values = {length,
              words,
              static_cast<double>(lineCount),
              static_cast<double>(tokenEstimate),
              blocks,
              questions,
              hasCode ? 1.0 : 0.0,
              hasMath ? 1.0 : 0.0,
              hasMultiStep ? 1.0 : 0.0,
              hasGreeting ? 1.0 : 0.0,
              wordCount > 0 ? length / words : 0,
              promptLength > 0 ? questions / length : 0,
              promptLength > 0 && hasCode ? blocks * 100 / length : 0,
              wordCount > 0 ? questions / words : 0};
  // A category outside the five leaves every category flag at 0.
  for (size_t i = 0; i < kCategories.size(); ++i) t.values[kFirstCategory + i] = category == kCategories[i] ? 1 : 0;
  // Every bit is set, so a tree takes its missing branch only where it splits on a name outside
  // kFeatureNames.
  t.present = (uint64_t{1} << kFeatureNames.size()) - 1;
  return t;
}

platform::Result<> Regressor::Load(const std::vector<std::string>& files) {
  std::unique_lock lock(mu_);
  // Once loaded, a later call succeeds without reading anything, even with different files.
  if (loaded_) return {};
  // Only the last failure is reported; with an empty list this message is the one returned.
  std::string last = "no file to read";
  for (const auto& file : files) {
    auto model = trees::LoadEnsemble(file, kFeatureNames);
    if (!model) {
      last = model.error().message();
      continue;
    }
    model_ = std::move(*model);
    loaded_ = true;
    return {};
  }
  return platform::Fail("could not load complexity model from any path: {}", last);
}

bool Regressor::IsLoaded() const {
  std::shared_lock lock(mu_);
  return loaded_;
}

Prediction Regressor::Predict(const FeatureTable& features) const {
  std::shared_lock lock(mu_);
  if (!loaded_) return {};
  // One pass: the sum in file order, and the outputs' population variance by
  // Welford's update, so no list of outputs is kept.
  double sum = model_->base_score();
  double mean = 0, squares = 0;
  const size_t n = model_->tree_count();
  for (size_t t = 0; t < n; ++t) {
    const double out = model_->TreeValue(t, features.values, features.present);
    sum += out;
    const double delta = out - mean;
    mean += delta / static_cast<double>(t + 1);
    // Welford's update, e.g. outputs 0.2 then 0.4: mean goes 0.2 then 0.3, squares goes 0 then
    // 0.2*0.1 = 0.02, so variance is 0.01 and confidence 1/(1+0.1) ≈ 0.91.
    squares += delta * (out - mean);
  }
  const double variance = n > 0 ? squares / static_cast<double>(n) : 0;
  // Zero variance gives 1, clamped to 0.95; any variance above about 0.233 falls below 0.3 and is
  // raised to it.
  return {.complexity = std::clamp(sum, 0.0, 1.0), .confidence = std::clamp(1.0 / (1.0 + 10.0 * variance), 0.3, 0.95)};
}

platform::Result<Regressor*> GetRegressor() { return eventloop::GetLoaded(global()); }

void ResetRegressorForTesting(std::vector<std::string> dirs) {
  // The file list is built now and captured by value, so later changes to `dirs` do not matter.
  global().Reset([files = filesIn(dirs)](Regressor& r) { return r.Load(files); });
}

}  // namespace complexity
