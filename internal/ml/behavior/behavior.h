#pragma once
// The behaviour ranker: a tree ensemble that scores how well a model suits a
// request.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace behavior {

// The ranker's inputs in a fixed layout; build one with ExtractFeatures.
struct FeatureTable {
  std::vector<double> values;
};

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
};

// 1 / (1 + e^(-raw / 5)): 0.5 for a raw score of 0.
double NormalizeScore(double raw);

// The process-wide ranker, loaded once.
platform::Result<Ranker*> GetRanker();

}  // namespace behavior
