#pragma once
// Speed and cost files: a JSON array of per-model prices and speeds whose
// numbers may be written as numbers, texts ("NA" for unknown) or null.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"

namespace router {

struct ModelSpeedCost {
  std::string Provider;                    // "provider"
  std::string ModelID;                     // "model_id"
  double CachedInputCostPer1M = 0;         // "cached_input_cost_per_1m"
  double InputCostPer1M = 0;               // "input_cost_per_1m"
  double OutputCostPer1M = 0;              // "output_cost_per_1m"
  double MaxContextTokens = 0;             // "max_context_tokens"
  double MedianOutputTokensPerSecond = 0;  // "median_output_tokens_per_second"
  double MedianTimeToFirstTokenSeconds = 0;  // "median_time_to_first_token_seconds"
};

platform::Result<std::vector<ModelSpeedCost>> LoadModelSpeedCost(const std::string& path);

// The first record whose provider and model id equal the arguments ignoring case.
std::optional<ModelSpeedCost> FindModelSpeedCost(const std::vector<ModelSpeedCost>& list,
                                                 const std::string& provider, const std::string& modelID);

// A number, or a text that begins with a decimal number, as its value; null,
// "NA", "na" and anything else as 0.
double parseFloatOrNA(const nlohmann::json& value);

}  // namespace router
