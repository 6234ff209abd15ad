/*
 * Turns a request's numbers, category and model name into the ranker's feature table, loads a tree
 * ensemble and a feature description from the first usable folder, and scores tables with it. Load
 * takes the exclusive lock and sets model_ and loaded_ together, while Predict and IsLoaded take
 * the shared lock and see either no model or a complete one. The process-wide ranker lives in a
 * LoadOnce whose loader tries the default folders; ResetRankerForTesting swaps in a loader over
 * the given folders. NormalizeScore maps any raw score into the open interval from 0 to 1.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "eventloop/load_once.h"
#include "ml/behavior/behavior.h"
#include "platform/load_once.h"
#include "platform/text.h"

namespace behavior {

namespace {

// Entry i here feeds feature kFirstCategory + i, so this order must match the cat_* names in
// kFeatureNames.
constexpr std::array<std::string_view, 6> kCategories = {"analysis", "chat", "code", "creative_writing", "general",
                                                         "math"};
// Both offsets are positions in kFeatureNames and must move with it: indices 0 to 10 are the
// numeric features, 11 to 16 the categories, 17 to the end the families.
constexpr size_t kFirstCategory = 11;  // "cat_analysis"
constexpr size_t kFirstFamily = 17;    // "fam_claude"

// Relative paths, resolved against the working directory and tried in this order.
const std::vector<std::string>& defaultDirs() {
  static const std::vector<std::string> dirs = {"models/BehaviorBonus", "../../../models/BehaviorBonus",
                                                "../../models/BehaviorBonus"};
  return dirs;
}

// An empty array passes.
bool isTextList(const nlohmann::json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
  }
  return true;
}

// An empty object passes.
bool isTableOfTextLists(const nlohmann::json& v) {
  if (!v.is_object()) return false;
  for (const auto& [name, list] : v.items()) {
    if (!isTextList(list)) return false;
  }
  return true;
}

// The feature description must decode; nothing reads its content.
platform::Result<> checkFeatureConfig(const nlohmann::json& doc, const std::string& path) {
  // A key that is absent is accepted; only a key that is present must have the expected shape.
  bool ok = doc.is_object();
  if (ok) {
    for (const char* key : {"categorical_features", "one_hot_encoded"}) {
      if (doc.contains(key) && !isTableOfTextLists(doc[key])) ok = false;
    }
    for (const char* key : {"numerical_features", "feature_order"}) {
      if (doc.contains(key) && !isTextList(doc[key])) ok = false;
    }
    if (doc.contains("feature_count") && !doc["feature_count"].is_number_integer()) ok = false;
  }
  if (!ok) return platform::Fail("decode {}: not a feature description", path);
  return {};
}

platform::LoadOnce<Ranker>& global() {
  static platform::LoadOnce<Ranker> instance([](Ranker& r) { return r.Load(defaultDirs()); },
                                             "behavior ranker not loaded");
  return instance;
}

}  // namespace

FeatureTable ExtractFeatures(int64_t promptLength, int64_t qualityTier, double costPer1K, int64_t baseLatencyMs,
                             int64_t expectedResponseTokens, std::string_view category, std::string_view modelName,
                             double winRate, int64_t battleCount, double categoryWinRate,
                             int64_t categoryBattleCount) {
  FeatureTable t;
  auto& v = t.values;
  v[0] = static_cast<double>(promptLength);
  v[1] = static_cast<double>(qualityTier);
  v[2] = costPer1K;
  v[3] = static_cast<double>(baseLatencyMs);
  v[4] = static_cast<double>(expectedResponseTokens);
  // Estimated cost counts the prompt at a quarter weight: promptLength 4000, 500 response tokens
  // and costPer1K 2.0 give (1000 + 500) / 1000 * 2.0 = 3.0.
  v[5] = (0.25 * static_cast<double>(promptLength) + static_cast<double>(expectedResponseTokens)) / 1000 * costPer1K;
  // est_latency_ms repeats base_latency_ms unchanged.
  v[6] = static_cast<double>(baseLatencyMs);
  v[7] = winRate;
  v[8] = static_cast<double>(battleCount);
  v[9] = categoryWinRate;
  v[10] = static_cast<double>(categoryBattleCount);
  for (size_t i = 0; i < kCategories.size(); ++i) {
    // "code_generation" also sets cat_code; a category matching none of the six leaves all six at
    // 0.
    bool match = category == kCategories[i] || (kCategories[i] == "code" && category == "code_generation");
    v[kFirstCategory + i] = match ? 1 : 0;
  }
  // Families are matched as substrings of the lower-cased name, so more than one can be set at
  // once (e.g. "kimi-o4-mini" sets fam_kimi and fam_o4), and an unknown name sets none.
  const std::string lower = platform::LowerForASCIIMatch(modelName);
  for (size_t i = kFirstFamily; i < kFeatureNames.size(); ++i) {
    std::string_view word = kFeatureNames[i].substr(4);  // after "fam_"
    v[i] = lower.find(word) != std::string::npos ? 1 : 0;
  }
  // One bit per feature, all marked present; the shift needs fewer than 64 features.
  t.present = (uint64_t{1} << kFeatureNames.size()) - 1;
  return t;
}

platform::Result<> Ranker::Load(const std::vector<std::string>& dirs) {
  // Exclusive, so concurrent loads run one at a time and a later caller returns at the loaded_
  // check.
  std::unique_lock lock(mu_);
  if (loaded_) return {};
  // Reported only when `dirs` is empty.
  std::string last = "no folder to look in";
  for (const auto& dir : dirs) {
    const std::string modelPath = dir + "/router_ranker_model.json";
    const std::string configPath = dir + "/router_ranker_feature_config.json";
    auto model = trees::LoadEnsemble(modelPath, kFeatureNames);
    // Each stage runs only if the one before succeeded and otherwise carries that error on, so
    // `checked` holds the first failure in this folder.
    auto config = model ? trees::ReadJSONFile(configPath) : std::unexpected(model.error());
    auto checked = config ? checkFeatureConfig(*config, configPath) : std::unexpected(config.error());
    if (!checked) {
      // Only the last folder's failure reaches the final message.
      last = checked.error().message();
      continue;
    }
    model_ = std::move(*model);
    loaded_ = true;
    return {};
  }
  return platform::Fail("could not load behavior ranker from any path: {}", last);
}

bool Ranker::IsLoaded() const {
  std::shared_lock lock(mu_);
  return loaded_;
}

double Ranker::Predict(const FeatureTable& features) const {
  std::shared_lock lock(mu_);
  if (!loaded_) return 0;
  // A ranker that is not loaded returns 0 above, which NormalizeScore turns into 0.5.
  return model_->Sum(features.values, features.present);
}

double NormalizeScore(double raw) {
  // Far from 0 the logistic rounds to exactly 0 or 1; held just inside, the ranker's bonus
  // stays strictly below its bound of 100 either way.
  const double v = 1.0 / (1.0 + std::exp(-raw / 5.0));
  // Example: raw 5 gives 1 / (1 + e^-1) ≈ 0.731; raw 500 rounds to exactly 1 and is clamped to the
  // double just below 1, and raw -5000 gives 0 and is raised to the smallest positive normal
  // double.
  return std::clamp(v, std::numeric_limits<double>::min(), std::nextafter(1.0, 0.0));
}

platform::Result<Ranker*> GetRanker() { return eventloop::GetLoaded(global()); }

void ResetRankerForTesting(std::vector<std::string> dirs) {
  // The folders are moved into the new loader, which keeps its own copy.
  global().Reset([dirs = std::move(dirs)](Ranker& r) { return r.Load(dirs); });
}

}  // namespace behavior
