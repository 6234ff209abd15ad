#include "llm/model_list.h"

#include <cmath>
#include <set>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace llm {
namespace {

using platform::LowerASCII;

std::string trimLower(std::string_view s) { return LowerASCII(platform::TrimSpace(s)); }

constexpr int64_t kDefaultLatencyMs = 1000;
constexpr int64_t kMinLatencyMs = 50;
constexpr int64_t kMaxLatencyMs = 10000;

// Milliseconds for 100 tokens at `speed` tokens per second, kept within
// [50, 10000]. The bound is applied before the integer conversion so that a
// vanishing speed cannot overflow it.
int64_t latencyForSpeed(double speed) {
  const double ms = (100.0 / speed) * 1000.0;
  if (ms > static_cast<double>(kMaxLatencyMs)) return kMaxLatencyMs;
  const auto whole = static_cast<int64_t>(ms);
  return whole < kMinLatencyMs ? kMinLatencyMs : whole;
}

}  // namespace

void to_json(nlohmann::json& j, const ModelSpeedCostEntry& e) {
  j = nlohmann::json{{"provider", e.Provider},
                     {"model_id", e.ModelID},
                     {"input_cost_per_1m", e.InputCostPer1M},
                     {"output_cost_per_1m", e.OutputCostPer1M}};
  if (e.CachedInputCostPer1M != 0) j["cached_input_cost_per_1m"] = e.CachedInputCostPer1M;
  if (e.MaxContextTokens != 0) j["max_context_tokens"] = e.MaxContextTokens;
  if (e.MedianOutputTokensPerSecond != 0) j["median_output_tokens_per_second"] = e.MedianOutputTokensPerSecond;
  if (e.MedianTimeToFirstTokenSeconds != 0) j["median_time_to_first_token_seconds"] = e.MedianTimeToFirstTokenSeconds;
}

void from_json(const nlohmann::json& j, ModelSpeedCostEntry& e) {
  e = ModelSpeedCostEntry{};
  e.Provider = j.value("provider", std::string());
  e.ModelID = j.value("model_id", std::string());
  e.InputCostPer1M = j.value("input_cost_per_1m", 0.0);
  e.OutputCostPer1M = j.value("output_cost_per_1m", 0.0);
  e.CachedInputCostPer1M = j.value("cached_input_cost_per_1m", 0.0);
  e.MaxContextTokens = j.value("max_context_tokens", int64_t{0});
  e.MedianOutputTokensPerSecond = j.value("median_output_tokens_per_second", 0.0);
  e.MedianTimeToFirstTokenSeconds = j.value("median_time_to_first_token_seconds", 0.0);
}

std::vector<LLMConfig> FilterModelsByAvailableKeys(const std::map<std::string, std::vector<std::string>>& table,
                                                   const std::vector<std::string>& providers) {
  std::set<std::string> wanted;
  for (const auto& p : providers) wanted.insert(trimLower(p));

  std::vector<LLMConfig> out;
  for (const auto& [provider, models] : table) {
    if (!wanted.contains(trimLower(provider))) continue;
    for (const auto& model : models) {
      LLMConfig c;
      c.ID = provider + "/" + model;
      c.Provider = provider;
      c.Model = model;
      c.TypicalLatencyMs = kDefaultLatencyMs;
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<LLMConfig>& EnrichWithSpeedCost(std::vector<LLMConfig>& list,
                                            const std::vector<ModelSpeedCostEntry>& entries) {
  std::unordered_map<std::string, const ModelSpeedCostEntry*> byKey;
  for (const auto& e : entries) byKey[LowerASCII(e.Provider + "/" + e.ModelID)] = &e;

  for (auto& c : list) {
    const auto it = byKey.find(LowerASCII(c.Provider + "/" + c.Model));
    if (it == byKey.end()) continue;
    const ModelSpeedCostEntry& e = *it->second;
    c.CostPer1KTokens = 0.5 * (e.InputCostPer1M / 1000 + e.OutputCostPer1M / 1000);
    // NaN fails this test too, leaving the latency alone.
    if (e.MedianOutputTokensPerSecond > 0) c.TypicalLatencyMs = latencyForSpeed(e.MedianOutputTokensPerSecond);
  }
  return list;
}

void ApplyPriceOverride(std::vector<LLMConfig>& list, const std::vector<ModelSpeedCostEntry>& rows) {
  std::unordered_map<std::string, LLMConfig*> byModel;
  for (auto& c : list) byModel[LowerASCII(c.Model)] = &c;

  for (const auto& row : rows) {
    const auto it = byModel.find(LowerASCII(row.ModelID));
    if (it == byModel.end()) continue;
    it->second->CostPer1KTokens = (row.InputCostPer1M + row.OutputCostPer1M) * 0.5 / 1000;
  }
}

}  // namespace llm
