#pragma once
// The steps of the ranking: the filtered pool ranked for one prompt
// under the user's preference, winner first and the fallbacks after it, each
// candidate's ScoreGeneral replaced by its final score, with one diagnostic
// record per ranked candidate saying how it was ranked. The entry points that
// take the prompt are in prompt_ranking.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "selection/candidate.h"
#include "selection/policy.h"

namespace selection {

// The path and the three sources are always words of this system (static
// text), so a ranking of thousands of candidates does not copy them into each.
struct SelectionCandidateDiagnostic {
  std::string Provider;
  std::string ModelID;
  int64_t Rank = 0;
  bool Selected = false;
  bool IsLocal = false;
  std::string_view PolicyPath;
  std::string EffectivePreference;
  double CapabilityThreshold = 0;
  bool CapabilityQualified = false;
  double QualityWeight = 0;
  double CostWeight = 0;
  double SpeedWeight = 0;
  int64_t SelectionWindow = 0;
  double TaskQualityScore = 0;
  double CapabilityScore = 0;
  double FinalScore = 0;
  double QualityScore = 0;
  double SpeedScore = 0;
  double MonetaryCostScore = 0;
  double EvidenceConfidence = 0;
  double BehaviorBonusScore = 0;
  double SimilarityBonusScore = 0;
  std::string BenchmarkSource;
  std::string_view PricingSource;
  std::string_view IdentitySource;
  bool CoderPrefiltered = false;
};
// The path, preference, threshold, weights, window, bonuses, sources and coder
// flag are left out when zero or empty.
void to_json(nlohmann::json& j, const SelectionCandidateDiagnostic& d);

struct RankedCandidates {
  std::vector<CandidateModel> Candidates;
  std::vector<SelectionCandidateDiagnostic> Diagnostics;
};

// The candidates strong enough in code for a prompt of this code tier, 1 (easy)
// to 4 (hard); a tier outside that counts as 2.
std::vector<CandidateModel> filterCoderCapableForTier(const std::vector<CandidateModel>& candidates, int64_t tier);

// Policy paths, as the diagnostics name them.
namespace policy_path {
inline constexpr std::string_view kBasicLocalShortCircuit = "basic_local_short_circuit";
inline constexpr std::string_view kSimpleChatLocalShortCircuit = "simple_chat_local_short_circuit";
inline constexpr std::string_view kLocalShortCircuit = "local_short_circuit";
inline constexpr std::string_view kLocalOnlyLocalPool = "local_only_local_pool";
inline constexpr std::string_view kLocalOnlyBalancedFallback = "local_only_balanced_fallback";
inline constexpr std::string_view kLocalFirstCapableLocal = "local_first_capable_local";
inline constexpr std::string_view kLocalFirstBalancedFallback = "local_first_balanced_fallback";
inline constexpr std::string_view kWeightedRanking = "weighted_ranking";
}  // namespace policy_path

// The steps of the ranking. Without `diagnose` the diagnostics are left empty
// (callers that only want the order skip their cost).
RankedCandidates explainSelectionWithUnifiedPool(const std::vector<CandidateModel>& candidates,
                                                 std::string_view category, std::string_view preference,
                                                 bool coder_prefiltered, double complexity, double ml_weight,
                                                 bool diagnose = true);
// The same over a list the caller has no further use for: without diagnostics
// the ranked candidates are moved out of it instead of copied.
RankedCandidates explainSelectionWithUnifiedPool(std::vector<CandidateModel>&& candidates, std::string_view category,
                                                 std::string_view preference, bool coder_prefiltered,
                                                 double complexity, double ml_weight, bool diagnose = true);
std::vector<CandidateModel> shortCircuitLocalSelection(const SelectionContexts& contexts, std::string_view category,
                                                       std::string_view preference, double complexity);
std::string_view shortCircuitPolicyPath(std::string_view category, double complexity);
std::vector<CandidateModel> rankLocalCandidates(const SelectionContexts& contexts, std::string_view category,
                                                std::string_view mode, double complexity);
std::vector<CandidateModel> scoreSelectionContexts(const SelectionContexts& contexts, std::string_view category,
                                                   std::string_view preference, double quality_weight,
                                                   double cost_weight, double speed_weight);
// Index of the winner within the first `window` entries, -1 for an empty list.
int chooseSelectionWinner(const std::vector<CandidateModel>& sorted, std::string_view preference,
                          std::string_view category, int window);
std::vector<CandidateModel> finalizeSelection(std::vector<CandidateModel> ranked, std::string_view category,
                                              double complexity, double ml_weight);

struct SelectionWeights {
  double Quality = 0, Cost = 0, Speed = 0;
  int Window = 0;
};
// `policy_path` is kept as a view: one of policy_path:: (or other static text).
std::vector<SelectionCandidateDiagnostic> buildSelectionDiagnostics(
    const std::vector<CandidateModel>& ranked, const SelectionContexts& contexts, std::string_view category,
    std::string_view policy_path, std::string_view preference, double threshold, const SelectionWeights& weights,
    bool coder_prefiltered);
// The same with each ranked candidate's context already found (nullptr for
// none) and the category already normalised.
std::vector<SelectionCandidateDiagnostic> diagnoseRanked(
    const std::vector<CandidateModel>& ranked, const std::vector<const normalizedSelectionContext*>& contexts,
    const std::string& category, std::string_view policy_path, std::string_view preference, double threshold,
    const SelectionWeights& weights, bool coder_prefiltered);

// A sort key that puts a value that is not a number below every number, so
// every comparison built on it is a strict weak ordering.
double orderKey(double v);

}  // namespace selection
