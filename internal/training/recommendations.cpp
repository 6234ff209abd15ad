// What the trainer derives from its performance cache: the similarity of the
// models and the user's 72-context recommendations file.

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "store/affinities.h"
#include "store/sqlite.h"
#include "training/training.h"

namespace training {

namespace {

// The 6 task types, 3 complexities and 4 preferences give 6 × 3 × 4 = 72 contexts, each keyed
// "task_complexity_preference", for example "code_high_speed".
constexpr std::array<std::string_view, 6> kTaskTypes = {"code", "math", "analysis", "creative", "factual", "chat"};
constexpr std::array<std::string_view, 3> kComplexities = {"low", "medium", "high"};
constexpr std::array<std::string_view, 4> kPreferences = {"quality", "speed", "cost", "balanced"};
// Each context lists at most this many models, and fewer when the cache holds fewer.
constexpr size_t kTopModels = 5;

// One cache entry's score and confidence within a single context; only the score decides the rank.
struct modelScore {
  std::string ModelID;
  double Score = 0;
  double Confidence = 0;
};

// The preference is recorded but does not enter the score.
ContextRecommendation computeRecommendation(const std::map<std::string, ModelPerformance>& cache,
                                            const std::map<std::string, double>& affinities, std::string_view task,
                                            std::string_view complexity, std::string_view preference) {
  std::vector<modelScore> scored;
  scored.reserve(cache.size());
  for (const auto& [id, perf] : cache) {
    // A task score of exactly 0 counts as missing, so the model falls back to its average reward
    // for that task.
    double base = perf.AvgReward;
    if (auto it = perf.TaskScores.find(std::string(task)); it != perf.TaskScores.end() && it->second != 0) {
      base = it->second;
    }
    // Only high complexity with more than 10 uses earns the 10% lift; 10 uses or fewer, or any
    // other complexity, leave the base as it is.
    double factor = complexity == "high" && perf.TotalUses > 10 ? 1.1 : 1.0;
    double bonus = 0;
    // An affinity of 0.5 is neutral: 1.0 adds 0.1 and 0 takes 0.1 away. Base 0.6, high complexity,
    // 15 uses, affinity 0.8 gives 0.6 × 1.1 + 0.06 = 0.72.
    if (auto a = affinities.find(id); a != affinities.end()) bonus = 0.2 * (a->second - 0.5);
    // Confidence grows linearly and reaches 1 at 20 uses; 5 uses give 0.25.
    double confidence = std::min(static_cast<double>(perf.TotalUses) / 20.0, 1.0);
    scored.push_back({id, base * factor + bonus, confidence});
  }
  // Equal scores keep model-id order, so one context's answer is the same every time.
  std::stable_sort(scored.begin(), scored.end(), [](const modelScore& a, const modelScore& b) { return a.Score > b.Score; });
  // The last three vectors are filled together below, so index i of each describes the same model.
  ContextRecommendation r{std::string(task), std::string(complexity), std::string(preference), {}, {}, {}};
  for (size_t i = 0; i < scored.size() && i < kTopModels; ++i) {
    r.RankedModels.push_back(scored[i].ModelID);
    r.Scores.push_back(scored[i].Score);
    r.Confidence.push_back(scored[i].Confidence);
  }
  return r;
}

}  // namespace

// Tasks missing from b count as 0 in the dot product. An empty or all-zero side gives 0 rather
// than a division by zero. For a = {code: 1} and b = {code: 1, math: 1} the result is 1 / √2 ≈
// 0.707.
double cosineSimilarity(const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
  double dot = 0, na = 0, nb = 0;
  for (const auto& [task, v] : a) {
    na += v * v;
    if (auto it = b.find(task); it != b.end()) dot += v * it->second;
  }
  for (const auto& [task, v] : b) nb += v * v;
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

// The diagonal is set to 1 even for a model with no task scores, where the cosine would give 0.
// The new matrix replaces the old one in a single move.
void LocalTrainer::computeSimilarityMatrix() {
  SimilarityMatrix m;
  for (const auto& [a, pa] : cache_) {
    auto& row = m[a];
    for (const auto& [b, pb] : cache_) row[b] = a == b ? 1.0 : cosineSimilarity(pa.TaskScores, pb.TaskScores);
  }
  similarity_ = std::move(m);
}

// The public entry takes the shared lock. Train calls the private one directly because it already
// holds mu_ exclusively.
RecommendationsFile LocalTrainer::GenerateRecommendations(std::string_view user_id) const {
  std::shared_lock lock(mu_);
  return generateRecommendations(user_id);
}

RecommendationsFile LocalTrainer::generateRecommendations(std::string_view user_id) const {
  RecommendationsFile f;
  f.UserID = std::string(user_id);
  f.GeneratedAt = platform::Now();
  // Read once for all 72 contexts; a failed read counts as no affinities.
  const auto affinities = store::GetUserAffinities(*db_, user_id).value_or(std::map<std::string, double>{});
  for (auto task : kTaskTypes) {
    for (auto complexity : kComplexities) {
      for (auto preference : kPreferences) {
        f.Recommendations[fmt::format("{}_{}_{}", task, complexity, preference)] =
            computeRecommendation(cache_, affinities, task, complexity, preference);
      }
    }
  }
  // The file carries copies of the matrix and the cache as they stand at this moment.
  f.Similarity = similarity_;
  f.Performance = cache_;
  return f;
}

// Holds one row per user, replaced on every run. A failed acquire or write is dropped silently,
// and generated_at records the write time, not file.GeneratedAt.
void LocalTrainer::cacheRecommendations(const RecommendationsFile& file) {
  auto c = db_->Acquire();
  if (!c) return;
  (void)c->Exec(
      "INSERT OR REPLACE INTO recommendations_cache (user_id, recommendations_json, generated_at) VALUES (?, ?, ?)",
      file.UserID, nlohmann::json(file).dump(), platform::FormatRFC3339UTC(platform::Now()));
}

}  // namespace training
