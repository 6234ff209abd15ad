#pragma once
// Start-up model list: which catalogue models get a routable entry, and how the
// price database fills in their cost and latency.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/llm_config.h"

namespace llm {

// One model's prices and speed as the enrichment receives them.
struct ModelSpeedCostEntry {
  std::string Provider;
  std::string ModelID;
  double InputCostPer1M = 0;
  double OutputCostPer1M = 0;
  double CachedInputCostPer1M = 0;
  int64_t MaxContextTokens = 0;
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;
};

// The optional members are left out when zero.
void to_json(nlohmann::json& j, const ModelSpeedCostEntry& e);
void from_json(const nlohmann::json& j, ModelSpeedCostEntry& e);

// One entry per price row, in row order. The rows are the price database's
// records; taking any record with their field names keeps this package below
// the price database.
template <class PriceRow>
std::vector<ModelSpeedCostEntry> SpeedCostEntriesFromPrices(const std::vector<PriceRow>& rows) {
  std::vector<ModelSpeedCostEntry> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(ModelSpeedCostEntry{
        .Provider = r.Provider,
        .ModelID = r.ModelID,
        .InputCostPer1M = r.InputCostPer1M,
        .OutputCostPer1M = r.OutputCostPer1M,
        .CachedInputCostPer1M = r.CachedInputCostPer1M,
        .MaxContextTokens = static_cast<int64_t>(r.MaxContextTokens),
        .MedianOutputTokensPerSecond = r.MedianOutputTokensPerSecond,
        .MedianTimeToFirstTokenSeconds = r.MedianTimeToFirstTokenSeconds,
    });
  }
  return out;
}

// One entry per model of every provider in `table` whose name, trimmed and
// lower-cased, is among `providers` (compared the same way). Entries keep the
// table's spelling of the provider and start at 1000 ms typical latency.
std::vector<LLMConfig> FilterModelsByAvailableKeys(const std::map<std::string, std::vector<std::string>>& table,
                                                   const std::vector<std::string>& providers);

// Sets cost and typical latency of every entry whose provider/model matches an
// entry of `entries` ignoring case (a later duplicate wins). Returns `list`.
std::vector<LLMConfig>& EnrichWithSpeedCost(std::vector<LLMConfig>& list,
                                            const std::vector<ModelSpeedCostEntry>& entries);

// The router's price override: every price row whose model id names a list
// entry's model (ignoring case and provider) sets that entry's cost per 1K
// tokens to the mean of its input and output price; the last matching row wins.
// When two entries share a model name only the later one is priced.
void ApplyPriceOverride(std::vector<LLMConfig>& list, const std::vector<ModelSpeedCostEntry>& rows);

}  // namespace llm
