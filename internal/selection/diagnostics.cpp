/*
 * Builds the per-candidate explanation of a selection. For each ranked candidate it records the
 * rank, the policy and weights in force, and, when a selection context for its deployment can be
 * matched, that context's normalized scores and data sources. buildSelectionDiagnostics matches
 * each ranked candidate to a context by normalized deployment id and hands the list of matches to
 * diagnoseRanked, which fills one record per candidate in rank order. to_json writes the records
 * and leaves out optional text that is empty and optional numbers that are zero.
 */
#include "selection/ranking.h"

#include "selection/key_groups.h"

namespace selection {

std::vector<SelectionCandidateDiagnostic> buildSelectionDiagnostics(
    const std::vector<CandidateModel>& ranked, const SelectionContexts& contexts, std::string_view category,
    std::string_view policy_path, std::string_view preference, double threshold, const SelectionWeights& weights,
    bool coder_prefiltered) {
  if (ranked.empty()) return {};
  // A context's candidate carries the deployment id; a later context with the
  // same id stands for it.
  std::string keys;
  // key_end[i] is where the i-th key ends in one concatenated buffer, so no separate string is
  // built for each context.
  std::vector<size_t> key_end(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) {
    appendNormalizedDeploymentID(keys, contexts[i].Candidate->Provider, contexts[i].Candidate->ModelID);
    key_end[i] = keys.size();
  }
  // Group indices appear in order of first insertion, which is what keeps them aligned with the
  // positions pushed into by_id.
  KeyGroups ids(contexts.size());
  std::vector<const normalizedSelectionContext*> by_id;  // per deployment id
  by_id.reserve(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) {
    size_t begin = i == 0 ? 0 : key_end[i - 1];
    // keys is not appended to after this point, so the substrings stay valid for the lookups
    // below.
    auto [g, added] = ids.Insert(std::string_view(keys).substr(begin, key_end[i] - begin));
    if (added) {
      by_id.push_back(&contexts[i]);
    } else {
      // A later context with a duplicate id replaces the earlier one, so the last one wins.
      by_id[g] = &contexts[i];
    }
  }
  std::vector<const normalizedSelectionContext*> found;
  found.reserve(ranked.size());
  std::string key;
  for (const auto& c : ranked) {
    writeNormalizedDeploymentID(key, c.Provider, c.ModelID);
    std::ptrdiff_t g = ids.Find(key);
    // A candidate without a matching id gets nullptr, and diagnoseRanked then leaves its score and
    // source fields at their defaults.
    found.push_back(g >= 0 ? by_id[static_cast<size_t>(g)] : nullptr);
  }
  return diagnoseRanked(ranked, found, normalizeSelectionCategory(category), policy_path, preference, threshold,
                        weights, coder_prefiltered);
}

std::vector<SelectionCandidateDiagnostic> diagnoseRanked(
    const std::vector<CandidateModel>& ranked, const std::vector<const normalizedSelectionContext*>& contexts,
    const std::string& category, std::string_view policy_path, std::string_view preference, double threshold,
    const SelectionWeights& weights, bool coder_prefiltered) {
  std::vector<SelectionCandidateDiagnostic> out;
  out.reserve(ranked.size());
  // contexts must match ranked index by index, since contexts[i] is read for candidate i.
  for (size_t i = 0; i < ranked.size(); ++i) {
    const CandidateModel& c = ranked[i];
    SelectionCandidateDiagnostic& d = out.emplace_back();
    d.Provider = c.Provider;
    d.ModelID = c.ModelID;
    d.Rank = static_cast<int64_t>(i) + 1;
    // Ranks start at 1, and only the first candidate is marked as selected.
    d.Selected = i == 0;
    d.IsLocal = isLocalSelectionCandidate(c);
    d.PolicyPath = policy_path;
    d.EffectivePreference = preference;
    d.CapabilityThreshold = threshold;
    d.QualityWeight = weights.Quality;
    d.CostWeight = weights.Cost;
    d.SpeedWeight = weights.Speed;
    d.SelectionWindow = weights.Window;
    d.FinalScore = c.ScoreGeneral;
    d.BehaviorBonusScore = c.BehaviorBonusScore;
    d.SimilarityBonusScore = c.SimilarityBonusScore;
    d.CoderPrefiltered = coder_prefiltered;
    if (const normalizedSelectionContext* ctx = contexts[i]) {
      const NormalizedScores& n = *ctx->Scores;
      d.TaskQualityScore = ctx->TaskQuality;
      d.CapabilityScore = contextCapability(category, *ctx);
      d.QualityScore = normalizedScoreForCategory(category, n);
      d.SpeedScore = clampScore(n.SpeedScore);
      d.MonetaryCostScore = clampScore(n.MonetaryCostScore);
      d.EvidenceConfidence = clampUnit(n.EvidenceConfidence);
      // The sources of the record standing for the deployment id, worked out
      // here for the candidates shown rather than for every record.
      const CandidateModel& source = ctx->RecordOf ? *ctx->RecordOf : *ctx->Candidate;
      d.BenchmarkSource = benchmarkSourceForCandidate(source);
      d.PricingSource = pricingSourceForCandidate(source);
      d.IdentitySource = identitySourceForCandidate(source);
    }
    // This is computed for every candidate; without a context it compares the default
    // CapabilityScore.
    d.CapabilityQualified = d.CapabilityScore >= threshold;
  }
  return out;
}

void to_json(nlohmann::json& j, const SelectionCandidateDiagnostic& d) {
  j = nlohmann::json{{"provider", d.Provider},
                     {"model_id", d.ModelID},
                     {"rank", d.Rank},
                     {"selected", d.Selected},
                     {"is_local", d.IsLocal}};
  auto text = [&](const char* key, std::string_view v) {
    if (!v.empty()) j[key] = v;
  };
  auto number = [&](const char* key, double v) {
    // Zero counts as unset, so a weight or bonus that is genuinely 0 is omitted as well.
    if (v != 0) j[key] = v;
  };
  text("policy_path", d.PolicyPath);
  text("effective_preference", d.EffectivePreference);
  number("capability_threshold", d.CapabilityThreshold);
  // Always written, as are the score fields below, even when they are zero or there is no context.
  j["capability_qualified"] = d.CapabilityQualified;
  number("quality_weight", d.QualityWeight);
  number("cost_weight", d.CostWeight);
  number("speed_weight", d.SpeedWeight);
  if (d.SelectionWindow != 0) j["selection_window"] = d.SelectionWindow;
  j["task_quality_score"] = d.TaskQualityScore;
  j["capability_score"] = d.CapabilityScore;
  j["final_score"] = d.FinalScore;
  j["quality_score"] = d.QualityScore;
  j["speed_score"] = d.SpeedScore;
  j["monetary_cost_score"] = d.MonetaryCostScore;
  j["evidence_confidence"] = d.EvidenceConfidence;
  number("behavior_bonus_score", d.BehaviorBonusScore);
  number("similarity_bonus_score", d.SimilarityBonusScore);
  text("benchmark_source", d.BenchmarkSource);
  text("pricing_source", d.PricingSource);
  text("identity_source", d.IdentitySource);
  if (d.CoderPrefiltered) j["coder_prefiltered"] = true;
}

}  // namespace selection
