// The privacy-forced answer of the recommendation endpoints, and the legacy
// pipeline that scores the price database when no candidate pool is at hand.

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <fmt/ranges.h>

#include "chat/privacy.h"
#include "chat/text.h"
#include "chat/privacy_judge.h"
#include "chat/recommend.h"
#include "chat/services.h"
#include "keystore/keystore.h"
#include "logging/logging.h"
#include "modeldb/model_db.h"
#include "platform/text.h"
#include "privacy/privacy.h"
#include "router/router.h"
#include "store/custom_models.h"
#include "store/local_models.h"

namespace chat {

namespace {

// This value fills the forced item's score, and also its final, category, quality and capability
// scores in the explain output.
constexpr double kPrivacyScore = 9999;

// NaN and infinities become 0 before any score reaches the reply.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

bool answerPrivacyForced(Services& s, RequestContext& c, const std::string& userID, const PromptClass& cls,
                         const std::string& method, const std::string& reason, const recommendRequest& req,
                         const store::UserPrefs& prefs) {
  // Building fails when the store is missing, when the custom model cannot be loaded, or when the
  // target is unsupported. False then leaves the caller to fall back to balanced.
  auto built = buildPrivacyRecommendResponse(s, userID, cls.category, method, reason, cls.complexity, req, prefs);
  if (!built) {
    logging::InfoLogger.Printf("[PRIVACY-RECOMMEND] Failed to build privacy response, falling back to balanced: {}",
                               built.error().message());
    return false;
  }
  c.OrderedJSON(200, ToJSON(*built));
  return true;
}

}  // namespace

legacyScore blendLegacyScore(double composite, double mlFactor, std::optional<double> base, double scale) {
  // Without a base, the score is the composite and scaled is mlFactor times the composite, which
  // only the details show. With a base, for example composite 0.8, f 0.3, base 60 and scale 100,
  // scaled is 80 and the score is 0.7*60 + 0.3*80 = 66.
  legacyScore out{composite, 0, mlFactor * composite};
  if (base) {
    out.base = *base;
    out.scaled = scale * composite;
    out.score = (1 - mlFactor) * *base + mlFactor * out.scaled;
  }
  // Each of the three outputs is cleaned on its own, so one NaN does not zero the others.
  return {finiteOrZero(out.score), finiteOrZero(out.base), finiteOrZero(out.scaled)};
}

platform::Result<recommendResponse> buildPrivacyRecommendResponse(Services& s, const std::string& userID,
                                                                  const std::string& category,
                                                                  const std::string& method,
                                                                  const std::string& reason, double complexity,
                                                                  const recommendRequest& req,
                                                                  const store::UserPrefs& prefs) {
  // The token estimate is used only for the custom model's cost.
  const int64_t tokens = req.TokenEstimate != 0 ? req.TokenEstimate : estimateTokensFromText(req.Prompt);
  recommendItem item;
  item.Score = kPrivacyScore;
  // The target is compared trimmed and lower-cased. The local target needs no store, and its model
  // id is taken from the preferences as written.
  std::string target = platform::LowerASCII(platform::TrimSpace(prefs.PrivacyRoutingTarget));
  if (target == "local") {
    item.Provider = "local";
    item.Model = prefs.PrivacyRoutingModelID;
  } else if (target == "custom") {
    if (!s.Store) return platform::Fail("store not initialized for privacy custom routing");
    // The custom model is loaded without its key, because only its prices are needed here.
    auto m = store::GetUserCustomModel(*s.Store, userID, prefs.PrivacyRoutingModelID);
    if (!m) return platform::FailWrap(m.error(), fmt::format("load privacy custom model {}", prefs.PrivacyRoutingModelID));
    item.Provider = "custom";
    item.Model = m->ModelID;
    item.EstimatedCostCents = estimateCustomModelCostCents(tokens, *m);
  } else {
    // Any other target, including an empty one, is an error that the caller turns into the
    // balanced fallback.
    return platform::Fail("unsupported privacy routing target {}", platform::Quote(prefs.PrivacyRoutingTarget));
  }
  if (req.Explain) {
    // The speed, cost and bonus parts are zero, and privacy_forced is 1, so the output shows that
    // no ranking took place.
    item.Details = {{"speed_score", 0},     {"cost_score", 0},          {"behavior_bonus", 0},
                    {"similarity_bonus", 0}, {"privacy_forced", 1},      {"final_score", kPrivacyScore},
                    {"category_score", kPrivacyScore}, {"complexity", complexity}, {"ml_weight", prefs.MLWeight}};
    selection::SelectionCandidateDiagnostic d;
    d.Provider = item.Provider;
    d.ModelID = item.Model;
    d.Rank = 1;
    d.Selected = true;
    // The diagnostic marks the item as local for both the local and the custom target.
    d.IsLocal = true;
    d.PolicyPath = "privacy_forced";
    d.EffectivePreference = "privacy";
    d.FinalScore = d.QualityScore = d.TaskQualityScore = d.CapabilityScore = kPrivacyScore;
    item.Diagnostics = d;
  }
  recommendResponse out;
  out.Models.push_back(std::move(item));
  // There is always exactly one candidate. The detected category is repeated as the category, and
  // the method and reason are echoed back as given.
  out.Meta = {{"category", category},
              {"detected_category", category},
              {"arena_override", false},
              {"complexity", complexity},
              {"preference", "privacy"},
              {"ml_weight", prefs.MLWeight},
              {"total_candidates", 1},
              {"pipeline", "privacy-forced"},
              {"similarity_applied", false},
              {"privacy_applied", true},
              {"privacy_detection_method", method},
              {"privacy_reason", reason},
              {"privacy_routing_target", prefs.PrivacyRoutingTarget},
              {"privacy_routing_model_id", prefs.PrivacyRoutingModelID},
              {"privacy_judge_model_id", prefs.PrivacyJudgeModelID}};
  return out;
}

bool handleRecommendPrivacy(Services& s, RequestContext& c, const std::string& userID, const recommendRequest& req,
                            store::UserPrefs& prefs) {
  // Here the priority is trimmed and lower-cased before the comparison, while the chat route needs
  // the exact word.
  if (platform::LowerASCII(platform::TrimSpace(prefs.Priority)) != "privacy") return false;
  // This endpoint sends the prompt to no model, so an undecided check keeps
  // the ordinary ranking rather than forcing a private answer.
  auto balanced = [&prefs] {
    prefs.Priority = "balanced";
    return false;
  };
  // An empty prompt goes straight to balanced, without running the judge or the detector.
  if (platform::TrimSpace(req.Prompt).empty()) return balanced();
  // Category and complexity are detected before the privacy decision, and only the forced response
  // uses them.
  PromptClass cls = detectRecommendCategoryAndComplexity(s.rt.get(), req.Prompt);

  // On the judge path, a judge error, a "regular" verdict and a response that cannot be built all
  // end in balanced.
  if (platform::EqualFoldASCII(prefs.PrivacyDetectionMethod, "llm_judge")) {
    privacyJudgeDecision d = decidePrivacyRouteWithJudge(s, c.Context(), userID, req.Prompt, prefs);
    if (!d.error.empty()) {
      logging::InfoLogger.Printf("[PRIVACY-RECOMMEND] Judge decision failed, falling back to balanced: {}", d.error);
    } else if (d.local) {
      if (answerPrivacyForced(s, c, userID, cls, "llm_judge", d.reason, req, prefs)) return true;
    } else {
      logging::InfoLogger.Printf("[PRIVACY-RECOMMEND] Judge selected regular routing. reason={}",
                                 truncateForLog(d.reason, 200));
    }
    return balanced();
  }

  if (!privacy::IsPrivacyConfigComplete(prefs)) {
    logging::InfoLogger.Printf("[PRIVACY-RECOMMEND] Config incomplete, falling back to balanced");
    return balanced();
  }
  privacy::DetectionResult r = privacy::DetectPrivacy(c.Context(), req.Prompt, prefs, PrivacyDetectorOptions());
  logging::InfoLogger.Printf(
      "[PRIVACY-RECOMMEND] Detection result: is_private={} score={:.3f} matches={} method={} latency={}ms err={}",
      r.IsPrivate, r.Score, r.Matches, r.Method, r.LatencyMs, r.Error);
  // Only IsPrivate decides here. An error that leaves IsPrivate false falls through to balanced.
  if (r.IsPrivate) {
    // A check that could not complete reads as private and stays local, but it matched
    // nothing: its reason is the failure, not a match of zero.
    std::string reason = r.Error.empty()
                             ? fmt::format("privacy match_count={} similarity={:.3f}", r.Matches, r.Score)
                             : fmt::format("privacy check failed: {}", r.Error);
    // A response that cannot be built also ends in balanced.
    if (answerPrivacyForced(s, c, userID, cls, r.Method, reason, req, prefs)) return true;
  }
  return balanced();
}

void handleRecommendLegacy(Services& s, RequestContext& c, const std::string& userID, const recommendRequest& req,
                           const store::UserPrefs& prefs) {
  // Without the price database there is nothing to score, and the reply is a 500.
  if (!s.db) {
    c.JSON(500, {{"error", "model selection not available"}});
    return;
  }
  // A BehaviorShare of 0 in the request means 0.75.
  const double share = req.BehaviorShare != 0 ? req.BehaviorShare : 0.75;
  std::optional<std::set<std::string>> locals;
  // With OnlyLocal and a store, only the user's "provider:model" pairs may pass, and a failed read
  // ends in a 500. Without a store, OnlyLocal filters nothing.
  if (prefs.OnlyLocal && s.Store) {
    locals.emplace();
    auto models = store::GetUserLocalModels(*s.Store, userID);
    if (!models) {
      c.JSON(500, {{"error", "failed to retrieve local models"}});
      return;
    }
    for (const auto& m : *models) locals->insert(m.Provider + ":" + m.ModelID);
  }
  // A service built without a key store has no keyed provider: nothing is scored.
  std::vector<std::string> providers = s.keys ? s.keys->ListProviders() : std::vector<std::string>{};
  std::set<std::string> keyed;
  // Provider names are compared in compact form, so "Z.AI" in the key store matches "zai" in the
  // database.
  for (const auto& p : providers) keyed.insert(compactProviderName(p));
  logging::InfoLogger.Printf("providersWithKeys=[{}]", fmt::join(providers, " "));

  // rb is null when the router is not a RuleBasedRouter, and every model is then scored by its
  // composite alone.
  const auto* rb = dynamic_cast<const router::RuleBasedRouter*>(s.rt.get());
  // An MLWeight of 0 becomes 0.1, and every weight is capped at 0.5. For example, 0.8 gives 0.5
  // and 0.3 stays 0.3.
  const double f = std::min(prefs.MLWeight == 0 ? 0.1 : prefs.MLWeight, 0.5);
  modeldb::ScoringConfig cfg;
  cfg.BehaviorShare = share;
  cfg.Mode = req.Mode.empty() ? "balanced" : req.Mode;

  std::vector<recommendItem> items;
  for (const modeldb::ModelPrice& m : s.db->Models()) {
    // A model whose provider has no key can still pass when the first word of its id, before any
    // colon, compacts to a keyed provider. For example, " Z.AI model:x" gives "Z.AI", which
    // compacts to "zai".
    if (!keyed.contains(compactProviderName(m.Provider))) {
      std::string_view id = m.ModelID;
      std::string_view head = platform::TrimSpace(id.substr(0, id.find(':')));
      if (head.empty()) continue;
      std::string_view word = head.substr(0, head.find_first_of(" \t\r\n\v\f"));
      if (!keyed.contains(compactProviderName(word))) continue;
    }
    if (locals && !locals->contains(m.Provider + ":" + m.ModelID)) continue;
    // OnlyFree looks at the input price alone.
    if (prefs.OnlyFree && m.InputCostPer1M > 0) continue;
    // The cost in cents is the input price per million tokens times 100, divided by 1e6, times the
    // request's token estimate. For example, $3 and 2000 tokens give 0.6 cents, which a cap of 0.5
    // rejects. A token estimate of 0 costs nothing, so nothing is rejected.
    if (prefs.MaxCostCentsPerRequest > 0 && m.InputCostPer1M > 0 &&
        m.InputCostPer1M * 100 / 1e6 * static_cast<double>(req.TokenEstimate) > prefs.MaxCostCentsPerRequest) {
      continue;
    }
    double composite = s.db->ComputeCompositeScore(m, req.Arena, req.TokenEstimate, cfg).Score;
    std::optional<double> base;
    double scale = 0;
    // The base score and the scale apply only when the router knows the model by provider and
    // name.
    if (rb) {
      if (auto meta = rb->FindModelByProviderAndName(m.Provider, m.ModelID)) {
        base = rb->ComputeBaseScore(*meta, prefs, req.TokenEstimate, req.Arena);
        scale = rb->MLCompositeScale();
      }
    }
    legacyScore scored = blendLegacyScore(composite, f, base, scale);
    recommendItem item{m.Provider, m.ModelID, scored.score, 0, {}, std::nullopt};
    if (req.Explain) {
      item.Details = {{"ml_score", finiteOrZero(composite)},
                      {"base_score", scored.base},
                      {"ml_scaled", scored.scaled},
                      {"token_estimate", static_cast<double>(req.TokenEstimate)}};
    }
    items.push_back(std::move(item));
  }
  logging::InfoLogger.Printf("recommend: scored {} models after keystore filter", items.size());
  // The items are sorted by descending score. std::sort is not stable, so items with equal scores
  // come in an unspecified order.
  std::sort(items.begin(), items.end(), [](const recommendItem& a, const recommendItem& b) { return a.Score > b.Score; });
  if (items.size() > static_cast<size_t>(req.TopN)) items.resize(static_cast<size_t>(req.TopN));
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const recommendItem& item : items) results.push_back(ToJSON(item));
  // This pipeline replies with {"results": [...]} and no meta.
  c.OrderedJSON(200, nlohmann::ordered_json{{"results", std::move(results)}});
}

}  // namespace chat
