#include <algorithm>
#include <cmath>
#include <limits>

#include "keystore/keystore.h"
#include "ml/behavior/behavior.h"
#include "modeldb/model_db.h"
#include "router/model_meta.h"
#include "router/router.h"
#include "router/text.h"
#include "router/tiered.h"
#include "store/prefs.h"

namespace router {
namespace {

constexpr double kTieEpsilon = 1e-9;

bool holds(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool disallowed(const store::UserPrefs& prefs, const std::string& id) {
  return prefs.DisallowedModels && holds(*prefs.DisallowedModels, id);
}

bool tierAtLeastMedium(const std::string& tier) { return tier == "medium" || tier == "high" || tier == "very_high"; }
bool tierHigh(const std::string& tier) { return tier == "high" || tier == "very_high"; }

bool suits(const ModelMeta& m, const std::string& category) {
  if (category == "chat") return holds(m.Strengths, "chat") || m.LatencyClass == "fast";
  if (category == "math") return holds(m.Strengths, "math") || tierHigh(m.QualityTier);
  if (category == "analysis") return holds(m.Strengths, "analysis") || tierHigh(m.QualityTier);
  if (category == "code_generation") return m.SupportsCode || holds(m.Strengths, "code");
  return true;
}

platform::Error noAllowedModels() {
  return platform::Error("no allowed models available: every model is disallowed or over the cost cap");
}
platform::Error noFreeModels() {
  return platform::Error("no free or local models available: enable paid models or configure free-tier/local models");
}
platform::Error noLocalModels() {
  return platform::Error("no local models available: add a local model or turn off only-local routing");
}

// The key, disallowed and cost-cap checks that no answer may skip.
class AllowedCheck {
 public:
  AllowedCheck(const store::UserPrefs& prefs, const RouterConfig& cfg, const std::string& userID,
               const keystore::Store* keys)
      : prefs_(prefs), cfg_(cfg), keys_(keys) {
    if (keys_ != nullptr) providers_ = userID.empty() ? keys_->ListProviders() : keys_->ListUserProviders(userID);
  }

  bool operator()(const ModelMeta& m) const {
    if (!m.Local && keys_ != nullptr && !holds(providers_, m.Provider)) return false;
    if (disallowed(prefs_, m.ID)) return false;
    if (cfg_.GlobalMaxCostCentsPerRequest > 0 && m.CostPer1KTokens > cfg_.GlobalMaxCostCentsPerRequest) return false;
    if (prefs_.MaxCostCentsPerRequest > 0 && m.CostPer1KTokens > prefs_.MaxCostCentsPerRequest) return false;
    return true;
  }

 private:
  const store::UserPrefs& prefs_;
  const RouterConfig& cfg_;
  const keystore::Store* keys_;
  std::vector<std::string> providers_;
};

double qualityPoints(const std::string& tier) {
  if (tier == "low") return 2.5;
  if (tier == "medium") return 5;
  if (tier == "high") return 7.5;
  if (tier == "very_high") return 10;
  return 0;
}

double costPoints(double cost) {
  if (cost < 0.5) return 10;
  if (cost < 1) return 8;
  if (cost < 3) return 6;
  if (cost < 5) return 4;
  return 2;
}

double latencyPoints(const std::string& cls) {
  if (cls == "fast") return 10;
  if (cls == "medium") return 6;
  if (cls == "slow") return 3;
  return 0;
}

}  // namespace

std::vector<ModelMeta> FilterCandidates(const std::vector<ModelMeta>& models, const std::string& category,
                                        const store::UserPrefs& prefs, const RouterConfig& cfg,
                                        const std::string& userID, const keystore::Store* keys) {
  const AllowedCheck allowed(prefs, cfg, userID, keys);
  std::vector<ModelMeta> out;
  for (const auto& m : models) {
    if (allowed(m) && (suits(m, category) || tierAtLeastMedium(m.QualityTier) || m.Local)) out.push_back(m);
  }
  if (prefs.OnlyFree) std::erase_if(out, [](const ModelMeta& m) { return !m.Local && m.FreeInputTokens <= 0; });
  if (prefs.OnlyLocal) std::erase_if(out, [](const ModelMeta& m) { return !m.Local; });
  if (out.empty() && !prefs.OnlyFree && !prefs.OnlyLocal) {
    // Nothing suits the category: any model the user allows beats none, but
    // a disallowed or over-budget one never comes back this way.
    std::copy_if(models.begin(), models.end(), std::back_inserter(out), allowed);
  }
  return out;
}

double ScoreBase(const std::string& category, bool lowCat, bool lowCx, double complexity, const ModelMeta& m,
                 const store::UserPrefs& prefs) {
  const double Q = qualityPoints(m.QualityTier);
  const double C = costPoints(m.CostPer1KTokens);
  const double L = latencyPoints(m.LatencyClass);
  const auto& p = prefs.Priority;
  double s;
  if (p == "cost" || p == "cheap") {
    s = 0.2 * Q + 0.7 * C + 0.1 * L;
  } else if (p == "fast" || p == "speed") {
    s = 0.2 * Q + 0.1 * C + 0.7 * L;
  } else if (p == "quality" || p == "accurate") {
    s = 0.7 * Q + 0.1 * C + 0.2 * L;
  } else {
    s = 0.4 * Q + 0.3 * C + 0.3 * L;
  }
  if (category == "code_generation" && (m.SupportsCode || holds(m.Strengths, "code"))) s += 3;
  if (category == "math" && holds(m.Strengths, "math")) s += 3;
  if (category == "analysis" && holds(m.Strengths, "analysis")) s += 2;
  if (category == "chat" && holds(m.Strengths, "chat")) s += 2;
  if (complexity > 0.7 && tierHigh(m.QualityTier)) s += 2;
  const bool low = lowCat || lowCx;
  if (m.ID == prefs.DefaultModelID) s += low ? 8 : 5;
  if (low) {
    if (tierHigh(m.QualityTier)) {
      s += 2;
    } else if (m.QualityTier == "medium") {
      s += 1;
    }
  }
  return s;
}

double routeLearnedWeight(const RouterConfig& cfg, const store::UserPrefs& prefs, bool lowConfidence) {
  double alpha = cfg.BehaviorAlpha == 0 ? 0.1 : cfg.BehaviorAlpha;
  if (prefs.MLWeight > 0) alpha *= prefs.MLWeight;
  alpha = std::min(alpha, 0.5);
  return lowConfidence ? alpha * 0.5 : alpha;
}

double rankingLearnedWeight(const RouterConfig& cfg, const store::UserPrefs& prefs, bool lowConfidence) {
  double w = prefs.MLWeight;
  if (w == 0) w = cfg.BehaviorAlpha;
  if (w == 0) w = 0.1;
  w = std::min(w, 0.5);
  return lowConfidence ? w * 0.5 : w;
}

double fallbackBehaviorBonus(const std::string& modelID) {
  uint64_t sum = 0;
  for (size_t i = 0; i < modelID.size();) sum += platform::NextCodePoint(modelID, i);
  return static_cast<double>(sum % 5) * 0.1;
}

double BehaviorBonus(const std::string& category, const std::string& modelID) {
  auto ranker = behavior::GetRanker();
  if (!ranker) return fallbackBehaviorBonus(modelID);
  const auto features = behavior::ExtractFeatures(
      /*promptLength=*/100, inferQualityFromModelID(modelID), estimateCostFromModelID(modelID),
      estimateLatencyFromModelID(modelID), /*expectedResponseTokens=*/200, category, extractModelFamily(modelID),
      /*winRate=*/0.55, /*battleCount=*/500, /*categoryWinRate=*/0.52, /*categoryBattleCount=*/100);
  return behavior::NormalizeScore((*ranker)->Predict(features)) - 0.5;
}

std::string originalProviderFromModel(const ModelMeta& m) {
  const auto slash = m.Model.find('/');
  return toLowerUnicode(slash == std::string::npos ? std::string_view(m.Model)
                                                   : std::string_view(m.Model).substr(0, slash));
}

int preferTie(const ModelMeta& a, const ModelMeta& b) {
  if (std::abs(a.CostPer1KTokens - b.CostPer1KTokens) < kTieEpsilon) {
    const auto pa = originalProviderFromModel(a);
    const auto pb = originalProviderFromModel(b);
    const auto la = toLowerUnicode(a.Provider);
    const auto lb = toLowerUnicode(b.Provider);
    if (!pa.empty() && pa == la && pb != lb) return 1;
    if (!pb.empty() && pb == lb && pa != la) return -1;
  }
  if (std::abs(static_cast<double>(a.TypicalLatencyMs - b.TypicalLatencyMs)) < 50) {
    if (b.CostPer1KTokens - a.CostPer1KTokens > kTieEpsilon) return 1;
    if (a.CostPer1KTokens - b.CostPer1KTokens > kTieEpsilon) return -1;
  }
  return 0;
}

store::UserPrefs RuleBasedRouter::deriveUserPrefs(const std::string& mode) {
  store::UserPrefs p;
  p.MLWeight = 0.1;
  p.DisallowedModels = std::vector<std::string>{};
  p.Priority = (mode == "fast" || mode == "cheap" || mode == "accurate" || mode == "local_first") ? mode : "balanced";
  return p;
}

platform::Result<std::string> RuleBasedRouter::Route(const std::string& prompt, const std::string& mode) const {
  return chooseLLMWithPrefs(RouteRequest{prompt, mode, ""}, deriveUserPrefs(mode));
}

platform::Result<std::string> RuleBasedRouter::ChooseLLM(const RouteRequest& req) const {
  return chooseLLMWithPrefs(req, deriveUserPrefs(req.Mode));
}

platform::Result<std::string> RuleBasedRouter::RouteWithPrefs(const std::string& prompt, const std::string& mode,
                                                              const std::string& userID,
                                                              const store::UserPrefs& prefs) const {
  return chooseLLMWithPrefs(RouteRequest{prompt, mode, userID}, prefs);
}

RuleBasedRouter::Classified RuleBasedRouter::classifyForRouting(const RouteRequest& req,
                                                                const PromptFeatures& f) const {
  if (shouldApplyV3(req, cfg_)) {
    const auto v3 = classifyAndEstimateV3(req, f, cfg_);
    return {mapV3CategoryToLegacy(v3.Category), v3.CategoryConfidence, v3.Complexity, v3.ComplexityConfidence};
  }
  auto legacy = classifyLegacy(req.Prompt, f, cfg_.EnableCategoryML, cfg_.EnableComplexityML);
  return {std::move(legacy.Category), legacy.CategoryConfidence, legacy.Complexity, legacy.ComplexityConfidence};
}

std::optional<double> RuleBasedRouter::compositeScore(const ModelMeta& m, const std::string& category,
                                                      const PromptFeatures& f, const modeldb::ScoringConfig& sc) const {
  if (!db_) return std::nullopt;
  const modeldb::ModelPrice* row = db_->GetModel(m.Provider, m.Model);
  if (row == nullptr) return std::nullopt;
  return db_->ComputeCompositeScore(*row, category, f.TokenEstimate, sc).Score;
}

platform::Result<std::string> RuleBasedRouter::chooseLLMWithPrefs(const RouteRequest& req,
                                                                  const store::UserPrefs& prefs) const {
  const auto f = EstimatePromptFeatures(req.Prompt);
  const double minCat = cfg_.MinCategoryConfidence == 0 ? 0.6 : cfg_.MinCategoryConfidence;
  const double minCx = cfg_.MinComplexityConfidence == 0 ? 0.6 : cfg_.MinComplexityConfidence;
  const auto cls = classifyForRouting(req, f);
  const auto candidates = FilterCandidates(models_, cls.Category, prefs, cfg_, req.UserID, keystore_);
  if (candidates.empty()) {
    if (prefs.OnlyFree) return std::unexpected(noFreeModels());
    if (prefs.OnlyLocal) return std::unexpected(noLocalModels());
    if (models_.empty()) return std::string();
    return std::unexpected(noAllowedModels());
  }

  const bool lowCat = minCat > cls.CategoryConfidence;
  const bool lowCx = minCx > cls.ComplexityConfidence;
  const double alpha = routeLearnedWeight(cfg_, prefs, lowCat || lowCx);

  const modeldb::ScoringConfig sc{cfg_.DefaultBehaviorShare, req.Mode, cfg_.PerArenaWeights};
  const ModelMeta* best = nullptr;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (const auto& c : candidates) {
    const double base = ScoreBase(cls.Category, lowCat, lowCx, cls.Complexity, c, prefs);
    double score;
    if (const auto composite = compositeScore(c, cls.Category, f, sc)) {
      score = (1 - alpha) * base + *composite * cfg_.MLCompositeScale * alpha;
    } else {
      score = base + alpha * (cfg_.EnableBehaviorML ? BehaviorBonus(cls.Category, c.ID) : 0);
    }
    if (score > bestScore + kTieEpsilon) {
      best = &c;
      bestScore = score;
    } else if (best != nullptr && std::abs(score - bestScore) <= kTieEpsilon && preferTie(c, *best) == 1) {
      best = &c;
    }
  }

  if (lowCat && lowCx) {
    if (!prefs.DefaultModelID.empty()) {
      for (const auto& c : candidates) {
        if (c.ID == prefs.DefaultModelID) return c.ID;
      }
    }
    if (best != nullptr && best->QualityTier == "low") {
      for (const auto& c : candidates) {
        if (tierAtLeastMedium(c.QualityTier)) {
          best = &c;
          break;
        }
      }
    }
  }
  // No score beat minus infinity (not-a-number scores): the first candidate,
  // which passed every check, rather than whatever model comes first.
  if (best == nullptr) best = &candidates.front();
  return best->ID;
}

platform::Result<std::vector<std::string>> RuleBasedRouter::TopCandidates(const std::string& prompt,
                                                                          const std::string& mode,
                                                                          const store::UserPrefs& prefs, int n) const {
  const RouteRequest req{prompt, mode, ""};
  const auto f = EstimatePromptFeatures(prompt);
  const auto cls = classifyForRouting(req, f);
  const auto candidates = FilterCandidates(models_, cls.Category, prefs, cfg_, req.UserID, keystore_);

  const bool lowCat = cls.CategoryConfidence < cfg_.MinCategoryConfidence;
  const bool lowCx = cls.ComplexityConfidence < cfg_.MinComplexityConfidence;
  const double w = rankingLearnedWeight(cfg_, prefs, lowCat || lowCx);

  const modeldb::ScoringConfig sc{cfg_.DefaultBehaviorShare, mode, cfg_.PerArenaWeights};
  struct Scored {
    const ModelMeta* m;
    double score;
  };
  std::vector<Scored> scored;
  scored.reserve(candidates.size());
  for (const auto& c : candidates) {
    const double base = ScoreBase(cls.Category, lowCat, lowCx, cls.Complexity, c, prefs);
    double score;
    if (const auto composite = compositeScore(c, cls.Category, f, sc)) {
      score = MLCompositeScale() * *composite * w + (1 - w) * base;
    } else {
      score = base + w * (cfg_.EnableBehaviorML ? BehaviorBonus(cls.Category, c.ID) : 0);
    }
    scored.push_back({&c, score});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (std::abs(a.score - b.score) > kTieEpsilon) return a.score > b.score;
    if (const int t = preferTie(*a.m, *b.m); t != 0) return t == 1;
    if (a.m->CostPer1KTokens != b.m->CostPer1KTokens) return a.m->CostPer1KTokens < b.m->CostPer1KTokens;
    if (a.m->TypicalLatencyMs != b.m->TypicalLatencyMs) return a.m->TypicalLatencyMs < b.m->TypicalLatencyMs;
    return a.m->ID < b.m->ID;
  });
  const size_t take = (n < 1 || static_cast<size_t>(n) > scored.size()) ? scored.size() : static_cast<size_t>(n);
  std::vector<std::string> ids;
  ids.reserve(take);
  for (size_t i = 0; i < take; ++i) ids.push_back(scored[i].m->ID);
  return ids;
}

double RuleBasedRouter::ScoreModel(const ModelMeta& m, const store::UserPrefs& prefs, const PromptFeatures& f,
                                   const RouterConfig& cfg) const {
  constexpr double kExcluded = -1e9;
  if (disallowed(prefs, m.ID)) return kExcluded;
  double in = m.CostPer1KTokens;
  double out = m.CostPer1KTokens;
  double tps = 0;
  double ttft = static_cast<double>(m.TypicalLatencyMs) / 1000;
  if (const auto sc = FindModelSpeedCost(speedCostData_, m.Provider, m.Model)) {
    in = sc->InputCostPer1M;
    out = sc->OutputCostPer1M;
    tps = sc->MedianOutputTokensPerSecond;
    ttft = sc->MedianTimeToFirstTokenSeconds;
  }
  const auto tokens = static_cast<int64_t>(1.3 * static_cast<double>(f.WordCount));
  double cost = static_cast<double>(tokens) / 1'000'000 * (in + out);
  if (cost == 0) cost = static_cast<double>(tokens) / 1000 * in;
  if ((cfg.GlobalMaxCostCentsPerRequest > 0 && cost > cfg.GlobalMaxCostCentsPerRequest) ||
      (prefs.MaxCostCentsPerRequest > 0 && cost > prefs.MaxCostCentsPerRequest)) {
    return kExcluded;
  }
  double s = 0;
  if (f.HasCode) s = m.SupportsCode ? 5 : -3;
  if (tokens > cfg.LongPromptTokenThreshold) s += m.LongContext ? 4 : -2;
  double q = 2;
  if (m.QualityTier == "low") q = 1;
  if (m.QualityTier == "high") q = 3;
  if (m.QualityTier == "very_high") q = 4;
  const auto& p = prefs.Priority;
  if (p == "auto" || p == "balanced") {
    s += q;
    if (ttft > 0) s += 0.5 * (5 - ttft);
  } else if (p == "fast") {
    if (tps > 0) s += tps / 20;
    if (ttft > 0) s += 5 - ttft;
  } else if (p == "cheap") {
    if (in + out > 0) s += 0.5 * (10 - (in + out) * 1'000'000);
  } else if (p == "accurate") {
    s += 2 * q;
  }
  if (EstimateComplexity(f) >= cfg.HighComplexityThreshold) s += 1.5 * q;
  return s;
}

double RuleBasedRouter::ComputeBaseScore(const ModelMeta& m, const store::UserPrefs& prefs, int64_t promptTokens,
                                         const std::string& category) const {
  PromptFeatures f;
  f.TokenEstimate = promptTokens;
  f.WordCount = static_cast<int64_t>(static_cast<double>(promptTokens) / 1.3);
  f.HasCode = category == "code";
  return ScoreModel(m, prefs, f, cfg_);
}

CategoryComplexityResult RuleBasedRouter::DetectCategoryComplexity(const std::string& prompt) const {
  const auto f = EstimatePromptFeatures(prompt);
  const RouteRequest req{prompt, "", ""};
  CategoryComplexityResult r;
  if (shouldApplyV3(req, cfg_)) {
    auto v3 = classifyAndEstimateV3WithTrace(req, f, cfg_);
    r.Category = mapV3CategoryToLegacy(v3.Category);
    r.Complexity = v3.Complexity;
    r.CategoryConfidence = v3.CategoryConfidence;
    r.ComplexityConfidence = v3.ComplexityConfidence;
    r.UsedV3 = true;
    r.V3Category = std::move(v3.Category);
    r.V3Label = std::move(v3.Label);
    r.V3Trace = std::move(v3.Trace);
    return r;
  }
  auto legacy = classifyLegacy(prompt, f, cfg_.EnableCategoryML, cfg_.EnableComplexityML);
  r.Category = std::move(legacy.Category);
  r.Complexity = legacy.Complexity;
  r.CategoryConfidence = legacy.CategoryConfidence;
  r.ComplexityConfidence = legacy.ComplexityConfidence;
  return r;
}

}  // namespace router
