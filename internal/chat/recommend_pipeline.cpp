// The candidate pipeline of the recommendation endpoints: the user's pool,
// hard filters, the user's own speeds, the explained ranking, the affinity
// bonus, and the best models priced and described.

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>

#include "chat/pool.h"
#include "chat/text.h"
#include "chat/recommend.h"
#include "chat/services.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "selection/bonuses.h"
#include "selection/prompt_ranking.h"
#include "selection/scores.h"
#include "store/affinities.h"
#include "store/catalogue_text.h"
#include "store/interactions.h"

namespace chat {

namespace {

using store::debugLine;

// category is the one ranking uses; detected keeps the classifier's own category even after an
// override; overridden is true only when a valid requested category differs from it; preference
// always holds one of normalizeRecommendPreference's non-empty names.
struct choice {
  std::string category;
  std::string detected;
  bool overridden = false;
  double complexity = 0;
  std::string preference;
};

// The request's Category wins over Arena. A name that does not normalize is logged and the
// detected category is kept. Preference comes from the first non-empty source among
// req.Preference, req.Mode and the stored prefs.Priority. An invalid value in the first non-empty
// source becomes "balanced"; it does not fall through to the next source.
choice chooseCategoryAndPreference(const recommendRequest& req, const store::UserPrefs& prefs, const PromptClass& cls) {
  choice out{cls.category, cls.category, false, cls.complexity, "balanced"};
  std::string requested = !req.Category.empty() ? req.Category : req.Arena;
  if (!requested.empty()) {
    std::string name = normalizeRecommendCategory(requested);
    if (name.empty()) {
      debugLine("[WARN] Invalid category '{}', using detected '{}'", requested, cls.category);
    } else if (name == cls.category) {
      debugLine("[DEBUG] Category parameter matches detected category: {}", name);
    } else {
      debugLine("[DEBUG] Category override: detected={} -> forced={}", cls.category, name);
      out.category = name;
      out.overridden = true;
    }
  }
  // Only a complexity given in the request replaces the classifier's, clamped to [0, 1]: 1.7
  // becomes 1.0 and -0.2 becomes 0.
  if (req.Complexity) out.complexity = std::clamp(*req.Complexity, 0.0, 1.0);
  if (!req.Preference.empty()) {
    out.preference = normalizeRecommendPreference(req.Preference);
    if (out.preference.empty()) {
      debugLine("[WARN] Invalid preference '{}', using balanced", req.Preference);
      out.preference = "balanced";
    }
  } else if (!req.Mode.empty()) {
    out.preference = normalizeRecommendPreference(req.Mode);
    if (out.preference.empty()) {
      debugLine("[WARN] Invalid mode '{}', using balanced", req.Mode);
      out.preference = "balanced";
    }
  } else if (!prefs.Priority.empty()) {
    out.preference = normalizeRecommendPreference(prefs.Priority);
    if (out.preference.empty()) out.preference = "balanced";
  }
  return out;
}

// Case-insensitive match on the provider name alone; hardFilters also accepts candidates flagged
// IsLocal.
bool localProvider(std::string_view provider) {
  std::string p = platform::LowerASCII(provider);
  return p == "local" || p == "custom" || p == "ollama";
}

// The filters run in a fixed order (free only, then the cost ceiling, then local only), and each
// runs only when its preference is set.
std::vector<CandidateModel> hardFilters(std::vector<CandidateModel> pool, const store::UserPrefs& prefs,
                                        const recommendRequest& req) {
  if (prefs.OnlyFree) {
    // A candidate survives when its blended price is exactly 0 or it is local.
    std::erase_if(pool, [](const CandidateModel& c) { return !(c.PriceBlended3to1 == 0 || c.IsLocal); });
  }
  if (prefs.MaxCostCentsPerRequest > 0) {
    // The per-request ceiling is spread over the request's own token estimate, for example 10
    // cents over 2000 tokens gives 0.005 per token. A missing estimate (0) makes the ceiling
    // infinite rather than dividing by zero.
    double limit = req.TokenEstimate == 0 ? std::numeric_limits<double>::infinity()
                                          : prefs.MaxCostCentsPerRequest / static_cast<double>(req.TokenEstimate);
    pool = selection::FilterCandidatesByCostLimit(pool, limit);
  }
  if (prefs.OnlyLocal) {
    // Kept when either the IsLocal flag or the provider name marks the model as local.
    std::erase_if(pool, [](const CandidateModel& c) { return !c.IsLocal && !localProvider(c.Provider); });
  }
  return pool;
}

// Used only by the debug lines around ranking.
size_t openRouterCount(const std::vector<CandidateModel>& list) {
  return std::count_if(list.begin(), list.end(), [](const CandidateModel& c) { return c.Provider == "openrouter"; });
}

// The provider is trimmed and lower-cased but the model id is kept exact, so " OpenRouter " and
// "gpt" give "openrouter::gpt".
std::string diagnosticKey(std::string_view provider, std::string_view model) {
  return platform::LowerASCII(platform::TrimSpace(provider)) + "::" + std::string(model);
}

}  // namespace

// The v3 label is shown only when v3 classified the prompt and the caller asked for no category. A
// BASIC or SIMPLE tier, or an empty label, shows the tier instead. For example, tier "complex" and
// label "code-high" give "CODE-HARD".
std::string shownRecommendCategory(const PromptClass& cls, std::string_view requested,
                                   const std::string& finalCategory) {
  if (!cls.usedV3 || !platform::TrimSpace(requested).empty()) return finalCategory;
  std::string tier = normalizeV3LabelForOutput(cls.v3Category);  // trimmed and upper-cased
  std::string shown = normalizeV3LabelForOutput(cls.v3Label);
  if (tier != "BASIC" && tier != "SIMPLE" && !shown.empty()) return shown;
  if (!tier.empty()) return tier;
  return finalCategory;
}

// The flow is candidate pool, classification, hard filters, speed refresh, explained ranking,
// optional affinity bonus and re-sort, then the top N priced and described.
void handleRecommendNewPipeline(Services& s, RequestContext& c, const std::string& userID, const recommendRequest& req,
                                const store::UserPrefs& prefs) {
  auto pool = generateCandidatesForUser(s, c.Context(), userID);
  // A pool error ends the request with 500. An empty pool is handed whole to the legacy pipeline.
  if (!pool) {
    logging::ErrorLogger.Printf("Failed to generate candidates: {}", pool.error().message());
    c.JSON(500, {{"error", "failed to generate candidates"}});
    return;
  }
  if (pool->empty()) {
    handleRecommendLegacy(s, c, userID, req, prefs);
    return;
  }

  PromptClass cls = detectRecommendCategoryAndComplexity(s.rt.get(), req.Prompt);
  choice ch = chooseCategoryAndPreference(req, prefs, cls);
  std::vector<CandidateModel> list = hardFilters(std::move(*pool), prefs, req);
  // Counted after the hard filters and before ranking; this is the number reported as
  // total_candidates.
  const size_t filtered = list.size();

  // Updates the filtered list in place, before it is handed to ranking.
  refreshSpeedsFromRecentUse(s, userID, list);

  debugLine("[DEBUG] Before SmartFilterAndRank: {} openrouter models out of {} candidates", openRouterCount(list),
            list.size());
  selection::RankedCandidates ranked = selection::ExplainRankedCandidatesWithPrompt(
      list, req.Prompt, ch.category, ch.preference, ch.complexity, prefs.MLWeight);
  debugLine("[DEBUG] After SmartFilterAndRank: {} openrouter models out of {} ranked",
            openRouterCount(ranked.Candidates), ranked.Candidates.size());

  bool similarityApplied = false;
  // The bonus needs a positive ML weight. An affinity lookup error is logged at info level and
  // skipped rather than failing the request, and an empty affinity set leaves similarity_applied
  // false.
  if (prefs.MLWeight > 0) {
    auto affinities = store::GetUserAffinities(*s.Store, userID);
    if (!affinities) {
      logging::InfoLogger.Printf("skipping affinity bonus: {}", affinities.error().message());
    } else if (!affinities->empty()) {
      similarityApplied = true;
      selection::ApplyAffinityBonus(ranked.Candidates, *affinities, prefs.MLWeight);
      // The bonus changes ScoreGeneral, so the list is re-sorted by it in descending order.
      // std::sort is not stable, so equal scores may swap places.
      std::sort(ranked.Candidates.begin(), ranked.Candidates.end(),
                [](const CandidateModel& a, const CandidateModel& b) { return a.ScoreGeneral > b.ScoreGeneral; });
    }
  }
  // An empty ranking replies with an empty models array and no meta.
  if (ranked.Candidates.empty()) {
    c.OrderedJSON(200, nlohmann::ordered_json{{"models", nlohmann::ordered_json::array()}});
    return;
  }

  const int64_t tokens = req.TokenEstimate != 0 ? req.TokenEstimate : estimateTokensFromText(req.Prompt);
  std::map<std::string, const selection::SelectionCandidateDiagnostic*> byKey;
  // try_emplace keeps the first diagnostic for a key when two share provider and model.
  for (const auto& d : ranked.Diagnostics) byKey.try_emplace(diagnosticKey(d.Provider, d.ModelID), &d);

  recommendResponse out;
  // The static_cast relies on handleRecommend having already made TopN positive (default 5).
  const size_t n = std::min<size_t>(ranked.Candidates.size(), static_cast<size_t>(req.TopN));
  for (size_t i = 0; i < n; ++i) {
    const CandidateModel& cand = ranked.Candidates[i];
    recommendItem item{cand.Provider, cand.ModelID, cand.ScoreGeneral, 0, {}, std::nullopt};
    if (cand.PriceBlended3to1 > 0) {
      // The blended price is per million tokens and is turned into cents with a 100-token
      // allowance. For example, price 2.0 and 900 tokens give 2 × 100 × 1000 / 1e6 = 0.2 cents. A
      // zero price leaves 0, which ToJSON omits.
      item.EstimatedCostCents = cand.PriceBlended3to1 * 100 * ((static_cast<double>(tokens) + 100) / 1e6);
    }
    if (req.Explain) {
      item.Details = {{"final_score", cand.ScoreGeneral},
                      {"category_score", selection::GetCategoryScoreForModel(ch.category, cand)},
                      {"speed_score", cand.SpeedScore},
                      {"cost_score", cand.CostScore},
                      {"behavior_bonus", cand.BehaviorBonusScore},
                      {"similarity_bonus", cand.SimilarityBonusScore},
                      {"complexity", ch.complexity},
                      {"ml_weight", prefs.MLWeight}};
      if (auto it = byKey.find(diagnosticKey(cand.Provider, cand.ModelID)); it != byKey.end()) {
        // Copied so the shared diagnostic in ranked stays untouched. Rank is 1-based from the
        // final, bonus-adjusted order, and only the first item is marked selected.
        selection::SelectionCandidateDiagnostic d = *it->second;
        d.Rank = static_cast<int64_t>(i) + 1;
        d.Selected = i == 0;
        d.FinalScore = cand.ScoreGeneral;
        d.BehaviorBonusScore = cand.BehaviorBonusScore;
        d.SimilarityBonusScore = cand.SimilarityBonusScore;
        item.Diagnostics = std::move(d);
      }
    }
    out.Models.push_back(std::move(item));
  }

  nlohmann::json& meta = out.Meta;
  meta["detected_category"] = ch.detected;
  meta["arena_override"] = ch.overridden;
  meta["complexity"] = ch.complexity;
  meta["preference"] = ch.preference;
  meta["ml_weight"] = prefs.MLWeight;
  meta["total_candidates"] = filtered;
  meta["pipeline"] = "new";
  meta["similarity_applied"] = similarityApplied;
  meta["classification_pipeline"] = cls.usedV3 ? "v3" : "legacy";
  if (cls.usedV3) {
    meta["v3_category"] = cls.v3Category;
    std::string shown = normalizeV3LabelForOutput(cls.v3Label);
    if (!shown.empty()) meta["v3_label"] = shown;
    if (!cls.v3Trace.empty()) meta["v3_trace"] = cls.v3Trace;
  }
  // Uses the same Category-over-Arena choice as chooseCategoryAndPreference.
  meta["category"] = shownRecommendCategory(cls, !req.Category.empty() ? req.Category : req.Arena, ch.category);
  // front() is safe because an empty ranking returned earlier and n is at least 1. The policy
  // fields come from the top model's diagnostic only.
  if (req.Explain && out.Models.front().Diagnostics) {
    const auto& d = *out.Models.front().Diagnostics;
    meta["selection_policy_path"] = d.PolicyPath;
    meta["selection_effective_preference"] = d.EffectivePreference;
    meta["selection_window"] = d.SelectionWindow;
    meta["capability_threshold"] = d.CapabilityThreshold;
  }
  c.OrderedJSON(200, ToJSON(out));
}

}  // namespace chat
