#pragma once
// Start-up repair of the catalogue: removes duplicate benchmark entries, converts
// prices given per token into prices per one million tokens, fills missing
// OpenRouter prices, rank scores, context sizes and speeds. Each step's updates
// are committed on their own; a failed step is logged and the next one runs.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// Rows changed by each step; the repair endpoint returns the record itself.
struct DataRepairResult {
  int64_t AADuplicatesRemoved = 0;
  int64_t CostsNormalized = 0;
  int64_t OpenRouterCostsFixed = 0;
  int64_t RankScoresBackfilled = 0;
  int64_t ContextTokensBackfilled = 0;
  int64_t SpeedDataBackfilled = 0;
  bool operator==(const DataRepairResult&) const = default;
};
void to_json(nlohmann::json& j, const DataRepairResult& r);

// Never fails on its own account; a failed step leaves its counter at 0.
platform::Result<DataRepairResult> RepairDataIntegrity(Store& s);

platform::Result<int64_t> repairAADuplicates(Store& s);
platform::Result<int64_t> repairMixedCostUnits(Store& s);
platform::Result<int64_t> repairOpenRouterCosts(Store& s);
platform::Result<int64_t> repairMissingRankScores(Store& s);
platform::Result<int64_t> repairMissingContextTokens(Store& s);
platform::Result<int64_t> repairMissingSpeedData(Store& s);

}  // namespace store
