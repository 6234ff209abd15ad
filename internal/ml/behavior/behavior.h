#pragma once
// The behaviour ranker: a tree ensemble that scores how well a model suits a
// request.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ml/trees/trees.h"
#include "platform/error.h"

namespace behavior {

// The features ExtractFeatures produces, in its order.
inline constexpr std::array<std::string_view, 43> kFeatureNames = {
    "prompt_len", "quality_tier", "cost_per_1k_tokens", "base_latency_ms", "resp_tokens", "est_cost_cents",
    "est_latency_ms", "model_win_rate", "model_battle_count", "cat_model_win_rate", "cat_model_count",
    "cat_analysis", "cat_chat", "cat_code", "cat_creative_writing", "cat_general", "cat_math",
    "fam_claude", "fam_command", "fam_deepseek", "fam_gemini", "fam_gemma", "fam_glm", "fam_gpt", "fam_grok",
    "fam_hunyuan", "fam_ibm", "fam_kimi", "fam_ling", "fam_llama", "fam_longcat", "fam_magistral", "fam_mai",
    "fam_mimo", "fam_minimax", "fam_mistral", "fam_nova", "fam_o3", "fam_o4", "fam_qwen", "fam_qwq", "fam_ring",
    "fam_step"};

// The ranker's inputs in a fixed layout; build one with ExtractFeatures.
using FeatureTable = trees::FeatureTable<kFeatureNames>;

FeatureTable ExtractFeatures(int64_t promptLength, int64_t qualityTier, double costPer1K, int64_t baseLatencyMs,
                             int64_t expectedResponseTokens, std::string_view category, std::string_view modelName,
                             double winRate, int64_t battleCount, double categoryWinRate,
                             int64_t categoryBattleCount);

class Ranker {
 public:
  Ranker() = default;
  Ranker(const Ranker&) = delete;
  Ranker& operator=(const Ranker&) = delete;

  // The ensemble's raw output; 0 when not loaded.
  double Predict(const FeatureTable& features) const;
  bool IsLoaded() const;

  // Reads the model and its feature description from the first of `dirs`
  // that holds a readable, decodable pair; a no-op once loaded.
  platform::Result<> Load(const std::vector<std::string>& dirs);

 private:
  mutable std::shared_mutex mu_;  // guards model_ and loaded_
  std::optional<trees::Ensemble> model_;
  bool loaded_ = false;
};

// 1 / (1 + e^(-raw / 5)), strictly between 0 and 1: 0.5 for a raw score of 0.
double NormalizeScore(double raw);

// The process-wide ranker, loaded once.
platform::Result<Ranker*> GetRanker();

// Tests only: drops the process-wide ranker; the next GetRanker loads afresh
// from `dirs` instead of the usual folders (none: the load fails).
void ResetRankerForTesting(std::vector<std::string> dirs);

}  // namespace behavior
