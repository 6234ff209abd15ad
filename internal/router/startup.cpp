#include "router/startup.h"

namespace router {

RouterConfig RouterConfigFromScoring(const config::ScoringConfig& scoring) {
  RouterConfig cfg;
  cfg.DefaultBehaviorShare = scoring.BehaviorShareDefault;
  cfg.MLCompositeScale = scoring.MLCompositeScale;
  cfg.PerArenaWeights.emplace();
  if (scoring.PerArenaWeights) {
    for (const auto& [arena, weights] : *scoring.PerArenaWeights) {
      if (weights.size() < 3) continue;
      (*cfg.PerArenaWeights)[arena] = {weights[0], weights[1], weights[2]};
    }
  }
  return cfg;
}

}  // namespace router
