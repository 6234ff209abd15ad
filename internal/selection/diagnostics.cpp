#include "selection/ranking.h"

#include "selection/key_groups.h"

namespace selection {

std::vector<SelectionCandidateDiagnostic> buildSelectionDiagnostics(
    const std::vector<CandidateModel>& ranked, const SelectionContexts& contexts, std::string_view category_in,
    std::string_view policy_path, std::string_view preference, double threshold, const SelectionWeights& weights,
    bool coder_prefiltered) {
  std::vector<SelectionCandidateDiagnostic> out;
  if (ranked.empty()) return out;
  std::string category = normalizeSelectionCategory(category_in);
  // A context's record carries the deployment id of its candidate; a later
  // context with the same id stands for it.
  KeyGroups ids(contexts.size());
  std::vector<const normalizedSelectionContext*> by_id;  // per deployment id
  by_id.reserve(contexts.size());
  for (const auto& ctx : contexts) {
    auto [g, added] = ids.Insert(ctx.Normalized->DeploymentID);
    if (added) {
      by_id.push_back(&ctx);
    } else {
      by_id[g] = &ctx;
    }
  }

  out.reserve(ranked.size());
  std::string key;
  for (size_t i = 0; i < ranked.size(); ++i) {
    const CandidateModel& c = ranked[i];
    SelectionCandidateDiagnostic d;
    d.Provider = c.Provider;
    d.ModelID = c.ModelID;
    d.Rank = static_cast<int64_t>(i) + 1;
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
    writeNormalizedDeploymentID(key, c.Provider, c.ModelID);
    if (std::ptrdiff_t g = ids.Find(key); g >= 0) {
      const normalizedSelectionContext& ctx = *by_id[static_cast<size_t>(g)];
      const NormalizedCandidate& n = *ctx.Normalized;
      d.TaskQualityScore = ctx.TaskQuality;
      d.CapabilityScore = contextCapability(category, ctx);
      d.QualityScore = normalizedScoreForCategory(category, n);
      d.SpeedScore = clampScore(n.SpeedScore);
      d.MonetaryCostScore = clampScore(n.MonetaryCostScore);
      d.EvidenceConfidence = clampUnit(n.EvidenceConfidence);
      d.BenchmarkSource = n.BenchmarkSource;
      d.PricingSource = n.PricingSource;
      d.IdentitySource = n.IdentitySource;
    }
    d.CapabilityQualified = d.CapabilityScore >= threshold;
    out.push_back(std::move(d));
  }
  return out;
}

void to_json(nlohmann::json& j, const SelectionCandidateDiagnostic& d) {
  j = nlohmann::json{{"provider", d.Provider},
                     {"model_id", d.ModelID},
                     {"rank", d.Rank},
                     {"selected", d.Selected},
                     {"is_local", d.IsLocal}};
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto number = [&](const char* key, double v) {
    if (v != 0) j[key] = v;
  };
  text("policy_path", d.PolicyPath);
  text("effective_preference", d.EffectivePreference);
  number("capability_threshold", d.CapabilityThreshold);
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
