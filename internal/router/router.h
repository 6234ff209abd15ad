#pragma once
// The rule-based router: the selectable models as the router sees them, its
// settings, and the routing interface the HTTP layer holds.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/llm_config.h"
#include "platform/error.h"
#include "router/classification.h"
#include "router/features.h"
#include "router/speed_cost.h"

namespace modeldb {
class ModelDatabase;
struct ScoringConfig;
}  // namespace modeldb
namespace store {
struct UserPrefs;
}
namespace keystore {
class Store;
}

namespace router {

// One selectable model.
struct ModelMeta {
  std::string ID;  // normally "provider/model"
  std::string Model;
  std::string Provider;
  std::string Family;  // no record the router builds fills it
  bool Local = false;
  double CostPer1KTokens = 0;    // 0 for local models
  int64_t TypicalLatencyMs = 0;  // 0 for local models
  std::string QualityTier;       // "low", "medium", "high", "very_high" or empty
  std::string LatencyClass;      // "fast", "medium", "slow" or empty
  bool SupportsCode = false;
  bool LongContext = false;
  std::vector<std::string> Strengths;  // "math", "chat", "analysis", "code"
  int64_t FreeInputTokens = 0;
  int64_t FreeOutputTokens = 0;
  std::string FreeTokenQuotaPeriod;
};

// Routing settings. A default-constructed value is the built-in template; the
// start-up overrides only the three composite-score fields from config.yaml.
struct RouterConfig {
  double GlobalMaxCostCentsPerRequest = 0;  // 0: no cap
  int64_t LongPromptTokenThreshold = 800;
  int64_t HighComplexityThreshold = 3;
  bool EnableCategoryComplexityV3 = true;
  std::string CategoryComplexityV3Mode = "active";  // "active", "canary" or "shadow"
  double V3CanaryPercent = 10;
  double V3Tier1ShortcutThreshold = 0.9;
  int64_t V3LongContextThreshold = 50000;  // estimated tokens
  bool EnableCategoryML = true;
  bool EnableComplexityML = true;
  bool EnableBehaviorML = true;
  double MinCategoryConfidence = 0.6;
  double MinComplexityConfidence = 0.6;
  double BehaviorAlpha = 0.1;
  double DefaultBehaviorShare = 0;
  double MLCompositeScale = 0;
  // Per arena: behaviour, rank and cost weight of the composite score.
  std::optional<std::map<std::string, std::array<double, 3>>> PerArenaWeights;
};

// What the HTTP layer routes through.
class Router {
 public:
  virtual ~Router() = default;
  virtual platform::Result<std::string> Route(const std::string& prompt, const std::string& mode) const = 0;
  virtual platform::Result<std::string> RouteWithPrefs(const std::string& prompt, const std::string& mode,
                                                       const std::string& userID,
                                                       const store::UserPrefs& prefs) const = 0;
  virtual platform::Result<std::vector<std::string>> TopCandidates(const std::string& prompt, const std::string& mode,
                                                                   const store::UserPrefs& prefs, int n) const = 0;
};

// The rule-based router. Built once at start-up, then only read: any number of
// request tasks may use it at once without locks. SetModelDB and
// LoadSpeedCostData are for start-up only, before the router is shared.
class RuleBasedRouter : public Router, public CategoryComplexityDetector {
 public:
  RuleBasedRouter(std::vector<ModelMeta> models, RouterConfig cfg);

  // Route choice. Failures: only-free or only-local preferences that leave no
  // candidate, and a router whose every model is disallowed or over the cost
  // cap. A router without models answers an empty ID.
  platform::Result<std::string> Route(const std::string& prompt, const std::string& mode) const override;
  platform::Result<std::string> RouteWithPrefs(const std::string& prompt, const std::string& mode,
                                               const std::string& userID, const store::UserPrefs& prefs) const override;
  // The candidates' IDs in ranked order, the first n (all when n < 1); never fails.
  platform::Result<std::vector<std::string>> TopCandidates(const std::string& prompt, const std::string& mode,
                                                           const store::UserPrefs& prefs, int n) const override;
  platform::Result<std::string> ChooseLLM(const RouteRequest& req) const;
  platform::Result<std::string> chooseLLMWithPrefs(const RouteRequest& req, const store::UserPrefs& prefs) const;
  // The default preferences with the priority the mode names exactly, else "balanced".
  static store::UserPrefs deriveUserPrefs(const std::string& mode);

  CategoryComplexityResult DetectCategoryComplexity(const std::string& prompt) const override;

  // The older scoring rule, over the speed and cost table.
  double ScoreModel(const ModelMeta& m, const store::UserPrefs& prefs, const PromptFeatures& f,
                    const RouterConfig& cfg) const;
  double ComputeBaseScore(const ModelMeta& m, const store::UserPrefs& prefs, int64_t promptTokens,
                          const std::string& category) const;

  void SetModelDB(std::shared_ptr<modeldb::ModelDatabase> db) { db_ = std::move(db); }

  // The composite-score scale, 10 when none is configured.
  double MLCompositeScale() const;

  // First model, in list order, whose provider and model name equal the
  // arguments ignoring case.
  std::optional<ModelMeta> FindModelByProviderAndName(const std::string& provider, const std::string& name) const;
  // First model whose ID equals the argument ignoring case.
  std::optional<ModelMeta> ModelMetaByID(const std::string& id) const;

  // Replaces the speed and cost table from a file; on failure the table is kept.
  platform::Result<void> LoadSpeedCostData(const std::string& path);

  const std::vector<ModelMeta>& Models() const { return models_; }
  const RouterConfig& Config() const { return cfg_; }
  const std::shared_ptr<modeldb::ModelDatabase>& ModelDB() const { return db_; }
  const std::vector<ModelSpeedCost>& SpeedCostData() const { return speedCostData_; }

 private:
  struct Classified {
    std::string Category;
    double CategoryConfidence = 0;
    double Complexity = 0;
    double ComplexityConfidence = 0;
  };
  Classified classifyForRouting(const RouteRequest& req, const PromptFeatures& f) const;
  // The learned part of a candidate's score: the price database's composite
  // score when it holds the model, else nullopt.
  std::optional<double> compositeScore(const ModelMeta& m, const std::string& category, const PromptFeatures& f,
                                       const modeldb::ScoringConfig& sc) const;

  std::vector<ModelMeta> models_;  // construction order
  RouterConfig cfg_;
  std::shared_ptr<modeldb::ModelDatabase> db_;  // absent until SetModelDB
  std::vector<ModelSpeedCost> speedCostData_;   // empty until LoadSpeedCostData
  const keystore::Store* keystore_ = nullptr;   // nothing sets it: filtering ignores keys
};

// The models that suit the category and pass the user's key, disallowed and
// cost-cap checks, in order; then only free or local ones, or only local ones,
// when the preferences ask. When the category test alone leaves nothing (and
// neither only-free nor only-local is set), the models that pass the checks.
std::vector<ModelMeta> FilterCandidates(const std::vector<ModelMeta>& models, const std::string& category,
                                        const store::UserPrefs& prefs, const RouterConfig& cfg,
                                        const std::string& userID, const keystore::Store* keys);
double ScoreBase(const std::string& category, bool lowCat, bool lowCx, double complexity, const ModelMeta& m,
                 const store::UserPrefs& prefs);
// The weight of the learned part of a score: for the route choice, and for
// the ranking of TopCandidates (which reads the preferences' ML weight
// differently); halved when either confidence is low.
double routeLearnedWeight(const RouterConfig& cfg, const store::UserPrefs& prefs, bool lowConfidence);
double rankingLearnedWeight(const RouterConfig& cfg, const store::UserPrefs& prefs, bool lowConfidence);
// In (-0.5, 0.5): the behaviour ranker's opinion, or a stable stand-in without it.
double BehaviorBonus(const std::string& category, const std::string& modelID);
double fallbackBehaviorBonus(const std::string& modelID);
// 1 prefers a, -1 prefers b, 0 neither.
int preferTie(const ModelMeta& a, const ModelMeta& b);
std::string originalProviderFromModel(const ModelMeta& m);

// The configured models in list order, then the local models of
// "data/local_model_list.yaml" in the working directory when that file reads.
std::unique_ptr<RuleBasedRouter> NewRuleBasedRouter(const std::vector<llm::LLMConfig>& models, RouterConfig cfg);

}  // namespace router
