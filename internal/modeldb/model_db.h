#pragma once
// The model price database: an in-memory snapshot of the catalogue table `models`,
// one price, context and speed record per provider and model, built once at
// start-up and then read by every request without a lock. The router asks it for a
// model's composite score, which folds the price (log-normalised against the whole
// database), the leaderboard rank score and a behaviour weight into one number.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"
#include "store/sqlite.h"

namespace modeldb {

class ModelDatabase;

struct FreeTierInfo {
  int64_t DailyTokens = 0;
  int64_t MonthlyTokens = 0;
  std::string QuotaPeriod;
  bool operator==(const FreeTierInfo&) const = default;
};
void to_json(nlohmann::json& j, const FreeTierInfo& f);

struct ModelPrice {
  std::string Provider;
  std::string ModelID;
  double CachedInputCostPer1M = 0;  // dollars per million tokens
  double InputCostPer1M = 0;
  double OutputCostPer1M = 0;
  int64_t MaxContextTokens = 0;
  std::string KnowledgeCutoff;
  bool SupportsVision = false;
  std::optional<platform::SysTime> ScrapedAt;  // absent: never collected
  std::vector<int64_t> Rankings;               // leaderboard ranks, one per arena
  std::vector<std::string> ArenaNames;
  double RankScore = 0;  // [0, 1]; 0 when no rank is known
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;

  // Average of input and output price per thousand tokens, in dollars.
  double CalculateCostPer1K() const;
  bool IsFree(const ModelDatabase& db) const;
  // Lenient decoding of one price-file entry: the model id from the first non-empty
  // of "model_id", "model", "id", "slug"; numbers written as text read as 0.
  platform::Result<void> UnmarshalJSON(std::string_view text);
};
void to_json(nlohmann::json& j, const ModelPrice& m);

struct LMArenaModel {
  std::string Name;
  std::vector<int64_t> Rankings;
};

struct LMArenaLeaderboard {
  std::optional<platform::SysTime> ScrapedAt;
  std::vector<LMArenaModel> Models;
  std::vector<std::string> Arenas;
};

// Behaviour, rank and cost weight of one arena, in this order.
using ArenaWeights = std::array<double, 3>;

struct ScoringConfig {
  double BehaviorShare = 0;  // share of the behaviour weight given to the behaviour part
  std::string Mode;          // "cost_priority", "quality_priority", anything else balanced
  std::optional<std::map<std::string, ArenaWeights>> PerArenaWeights;
};

struct CompositeScore {
  double Score = 0;                          // [0, 1]
  std::map<std::string, double> Breakdown;   // "cost_per_1k", "cost_score_norm", "rank_score", ...
};

class ModelDatabase {
 public:
  platform::SysTime ScrapedAt{};
  int64_t TotalModels = 0;
  // Provider to model id to its free tier. Nothing fills it yet: every query answers "none".
  std::map<std::string, std::map<std::string, FreeTierInfo>> FreeTiers;

  // The entries, by provider, then model id. They change only through SetModels,
  // which rebuilds the look-up tables and the price range with them, so the two
  // cannot drift apart.
  const std::vector<ModelPrice>& Models() const { return models_; }
  void SetModels(std::vector<ModelPrice> models);

  // The entry itself whose provider and model id equal the arguments exactly; the first in list order.
  const ModelPrice* GetModel(std::string_view provider, std::string_view model_id) const;
  // Copies of the entries of the provider (ignoring case), in list order.
  std::vector<ModelPrice> GetModelsByProvider(std::string_view provider) const;
  // The n entries with the lowest average of input and output price; equal averages keep list order.
  std::vector<ModelPrice> GetCheapestModels(int n) const;
  std::vector<ModelPrice> GetFreeModels() const;
  std::optional<FreeTierInfo> GetFreeTier(std::string_view provider, std::string_view model_id) const;
  bool IsStale(std::chrono::nanoseconds max_age) const;
  // Distinct providers in order of first appearance.
  std::vector<std::string> GetProviders() const;
  // Copies the leaderboard's ranks into the entries and sets their rank scores.
  // Changes entries in place: only before the database is shared.
  void MergeLMArena(const LMArenaLeaderboard& board);

  // The composite score of an entry (normally one from GetModel). The token count
  // does not enter the result.
  CompositeScore ComputeCompositeScore(const ModelPrice& entry, std::string_view arena, int64_t tokens,
                                       const ScoringConfig& config) const;

 private:
  std::pair<double, double> computeCostRange() const;

  std::vector<ModelPrice> models_;

  // provider + '\n' + model id -> index of the first such entry
  std::unordered_map<std::string, size_t> by_key_;
  // lower-cased provider -> indices in list order
  std::unordered_map<std::string, std::vector<size_t>> by_provider_;
  // smallest positive and largest cost per 1K over all entries
  std::pair<double, double> cost_range_{0, 0};
};

// Reads every row of `models` into a new database. `db` absent: "database connection is nil".
platform::Result<std::shared_ptr<ModelDatabase>> LoadFromDB(store::Database* db);

// Leaderboard matching form: lower case, text after the first ":", runs of other
// characters than a-z and 0-9 as one blank, trimmed.
std::string normalizeName(std::string_view name);

}  // namespace modeldb
