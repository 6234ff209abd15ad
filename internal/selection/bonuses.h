#pragma once
// Per-request adjustments of the candidates' general score: the behaviour
// ranker's bonus and the user's learned affinity to a model.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "selection/candidate.h"

namespace selection {

// What the behaviour ranker is asked about one candidate.
struct BehaviorInputs {
  int64_t PromptLength = 0;
  int64_t QualityTier = 0;
  double CostPer1K = 0;
  int64_t LatencyMs = 0;
  int64_t ResponseTokens = 0;
  std::string_view Category;  // as the ranker's features name it
  std::string_view Family;
};

// The ranker's raw prediction for one candidate.
using BehaviorPredictor = std::function<double(const BehaviorInputs&)>;

// The process-wide ranker; an empty function when it is not available.
BehaviorPredictor ShippedBehaviorPredictor();

// Adds 200 × (NormalizeScore(p) − 0.5) × min(weight, 1) to each candidate's
// ScoreGeneral, p being the ranker's prediction (kept in BehaviorBonusScore).
// Nothing for an empty list, a weight ≤ 0 or no ranker.
void ApplyBehaviorBonus(std::vector<CandidateModel>& candidates, std::string_view category, double complexity,
                        double weight);
void ApplyBehaviorBonus(std::vector<CandidateModel>& candidates, std::string_view category, double complexity,
                        double weight, const BehaviorPredictor& predict);

// For each candidate with an affinity a (limited to [0, 1]): 50 × a × min(weight, 1)
// goes to SimilarityBonusScore and is added to ScoreGeneral. Nothing for an
// empty list or table, or a weight ≤ 0.
void ApplyAffinityBonus(std::vector<CandidateModel>& candidates, const std::map<std::string, double>& affinities,
                        double weight);

// The first family word in the lower-cased model id, else in the creator slug,
// else the lower-cased slug itself; "unknown" without a match or a slug.
std::string ExtractModelFamily(std::string_view modelID, std::string_view creatorSlug);

// Expected answer length in tokens for a category (any case).
int64_t EstimateRespTokensFromCategory(std::string_view category);
// The category name the ranker's features use ("coding" -> "code", ...).
std::string NormalizeCategoryForML(std::string_view category);

// ⌊100 × (1 + 2x)⌋.
int64_t EstimatePromptLenFromComplexity(double complexity);
// 4 at 900 or more, 3 at 750, 2 at 600, else 1.
int64_t InferQualityTier(double scoreGeneral);
// Milliseconds: from the time to first token, else from the output speed, else 500.
int64_t EstimateLatencyFromSpeed(double timeToFirstTokenSeconds, double outputTokensPerSecond);

}  // namespace selection
