#pragma once
// Read side of the model catalogue: the price table `models`, the benchmark table
// `artificial_analysis_models`, the provider catalogue, pricing of an answered
// request and the tool-capability decision. Prices are dollars per one million
// tokens; costs handed to callers are cents.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// One row of `models`; the listing endpoint sends it under these keys.
struct Model {
  int64_t ID = 0;
  std::string Provider;
  std::string ModelID;
  double CachedInputCostPer1M = 0;
  double InputCostPer1M = 0;
  double OutputCostPer1M = 0;
  int64_t MaxContextTokens = 0;
  std::string KnowledgeCutoff;  // NULL reads as empty
  bool SupportsVision = false;
  double RankScore = 0;
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;
};
void to_json(nlohmann::json& j, const Model& m);

// The price of one model, dollars per one million tokens.
struct ModelPricing {
  std::string Provider;
  std::string ModelID;
  double InputCostPer1M = 0;
  double OutputCostPer1M = 0;
  double CachedInputCostPer1M = 0;

  // Cents, unrounded; the cached input price is not used.
  double CalculateCostCents(int64_t prompt_tokens, int64_t completion_tokens) const;
};

// One benchmark row as a table of keys ("id", "name", "slug", "evaluations", "pricing", ...),
// sent as is by the benchmark endpoints and read by name by the candidate pool.
using ArtificialAnalysisRow = nlohmann::json;

platform::Result<std::vector<Model>> GetAllModels(Store& s);
// Rows of every spelling of the provider, ascending by model id; empty for a blank name.
platform::Result<std::vector<Model>> GetModelsByProvider(Store& s, std::string_view provider);
platform::Result<std::vector<std::string>> GetProviders(Store& s);

platform::Result<int64_t> GetModelCount(Store& s);
platform::Result<int64_t> GetArtificialAnalysisModelCount(Store& s);
platform::Result<int64_t> GetProviderModelCount(Store& s);

// The `models` row (provider and id ignoring case) when it has a price, else the
// benchmark table's price, else the row as it is; the no-rows failure when neither exists.
platform::Result<ModelPricing> GetModelPricing(Store& s, std::string_view provider, std::string_view model_id);
// Price of the benchmark row whose slug equals the id ignoring case, else contains it.
platform::Result<ModelPricing> GetAAPricing(Store& s, std::string_view model_id);

// Every benchmark row, highest intelligence index first (NULL last).
platform::Result<std::vector<ArtificialAnalysisRow>> GetArtificialAnalysisModels(Store& s);
// Exact (case-sensitive) slug; "model not found: <slug>" when none.
platform::Result<ArtificialAnalysisRow> GetArtificialAnalysisModelBySlug(Store& s, std::string_view slug);

// The provider whose catalogue lists the id exactly; empty when none does.
platform::Result<std::string> FindProviderForModel(Store& s, std::string_view model_id);

struct ToolCapability {
  bool supports_tools = false;
  bool known = false;  // decided by catalogue data or a local provider, not a provider default
  bool operator==(const ToolCapability&) const = default;
};
// Never fails: a failed look-up counts as no data for its step.
ToolCapability GetModelToolCapability(Store& s, std::string_view provider, std::string_view model_id);

}  // namespace store
