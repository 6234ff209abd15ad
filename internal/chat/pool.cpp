/*
 * Builds and shapes a user's candidate pool for routing. The selector generates candidates and
 * prompt-aware ranking orders them. Stored affinities can add a bonus, after which the list is
 * re-sorted. filterPool narrows the pool by the user's working preferences: only free, a cost cap,
 * only local. Recent interactions can overwrite the catalogue's speed figures, and the speed
 * scores are then recomputed. Every step returns or edits a vector of CandidateModel, so the
 * caller's order of calls decides which figures each step sees.
 */
#include "chat/pool.h"

#include <algorithm>

#include "chat/services.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "selection/bonuses.h"
#include "selection/prompt_ranking.h"
#include "selection/scores.h"
#include "selection/selector.h"
#include "store/affinities.h"
#include "store/interactions.h"

namespace chat {

using logging::ModelSelectionLogger;

// A new selector over the store and keys is built on every call; its error is returned unchanged.
platform::Result<std::vector<CandidateModel>> generateCandidatesForUser(Services& s, const platform::Context& ctx,
                                                                        const std::string& userID) {
  selection::CandidateModelSelector selector(s.Store, s.keys);
  return selector.GenerateCandidatesForUser(ctx, userID);
}

std::vector<CandidateModel> rankCandidates(std::vector<CandidateModel> pool, const std::string& prompt,
                                           const std::string& category, const std::string& priority,
                                           double complexity, double mlWeight) {
  return selection::SmartFilterAndRankWithPrompt(std::move(pool), prompt, category, priority, complexity, mlWeight);
}

// Leaves the ranking untouched when there is no store, the weight is 0 or less, the list is empty,
// or the lookup fails. A failed lookup is only logged.
void applyAffinityBonus(Services& s, const std::string& userID, double mlWeight, std::vector<CandidateModel>& ranked) {
  if (!s.Store || mlWeight <= 0 || ranked.empty()) return;
  auto affinities = store::GetUserAffinities(*s.Store, userID);
  if (!affinities) {
    logging::InfoLogger.Printf("[CHAT] skipping affinity bonus: {}", affinities.error().message());
    return;
  }
  if (affinities->empty()) return;
  selection::ApplyAffinityBonus(ranked, *affinities, mlWeight);
  // The bonus can change scores, so the order is rebuilt by ScoreGeneral, highest first; std::sort
  // is not stable, so equal scores may swap.
  std::sort(ranked.begin(), ranked.end(),
            [](const CandidateModel& a, const CandidateModel& b) { return a.ScoreGeneral > b.ScoreGeneral; });
  logging::DebugLogger.Printf("[DEBUG-CHAT] Applied {} affinity entries for user {}", affinities->size(), userID);
}

namespace {

// Lowercases but does not trim, so " local" is not treated as local here.
bool isLocalProvider(std::string_view provider) {
  std::string p = platform::LowerASCII(provider);
  return p == "local" || p == "custom" || p == "ollama";
}

}  // namespace

// Reads workingPrefs, not the prefs loaded at intake.
std::vector<CandidateModel> filterPool(const chatPipelineState& st, std::vector<CandidateModel> pool) {
  const store::UserPrefs& prefs = st.workingPrefs;
  const bool hard = prefs.OnlyFree || prefs.OnlyLocal;
  const size_t generated = pool.size();
  // Only the cost cap can empty a pool that is then restored, and only without
  // a hard filter, which leaves the pool as generated until then.
  std::vector<CandidateModel> whole;
  // The copy is taken only when a restore can happen, so other requests skip it.
  if (!hard && prefs.MaxCostCentsPerRequest > 0) whole = pool;

  if (prefs.OnlyFree) {
    // A price of 0 in the catalogue is an unknown price, not a free model: the
    // one known-free test decides.
    std::vector<CandidateModel> kept;
    std::copy_if(pool.begin(), pool.end(), std::back_inserter(kept), selection::IsKnownFree);
    // When no candidate is known-free, the pool is kept whole, so this step alone never empties
    // it.
    if (!kept.empty()) {
      ModelSelectionLogger.Printf("FILTER_STEP request_id={} step=free_only before={} after={}", st.requestID,
                                  pool.size(), kept.size());
      pool = std::move(kept);
    }
  }
  if (prefs.MaxCostCentsPerRequest > 0) {
    // The per-request cap is scaled before comparison: a cap of 512 gives a limit of 2.0.
    double limit = prefs.MaxCostCentsPerRequest * 0.00390625;
    size_t before = pool.size();
    pool = selection::FilterCandidatesByCostLimit(pool, limit);
    ModelSelectionLogger.Printf("FILTER_STEP request_id={} step=cost_limit before={} after={} max_cost={:.6f}",
                                st.requestID, before, pool.size(), limit);
  }
  if (prefs.OnlyLocal) {
    size_t before = pool.size();
    // A candidate stays when it is flagged IsLocal or its provider name is local.
    std::erase_if(pool, [](const CandidateModel& c) { return !c.IsLocal && !isLocalProvider(c.Provider); });
    ModelSelectionLogger.Printf("FILTER_STEP request_id={} step=only_local before={} after={}", st.requestID, before,
                                pool.size());
  }
  if (pool.empty()) {
    // A hard filter may leave the pool empty. Without one, the cost cap is the only possible
    // cause, and the generated pool comes back whole.
    if (hard) {
      ModelSelectionLogger.Printf("FILTER_KEEP_EMPTY request_id={} reason=hard_filter_no_models only_free={} "
                                  "only_local={}",
                                  st.requestID, prefs.OnlyFree, prefs.OnlyLocal);
    } else {
      ModelSelectionLogger.Printf("FILTER_RESET request_id={} reason=no_models_after_filters count={}", st.requestID,
                                  generated);
      pool = std::move(whole);
    }
  }
  return pool;
}

size_t refreshSpeedsFromRecentUse(Services& s, const std::string& userID, std::vector<CandidateModel>& pool) {
  if (!s.Store) return 0;
  // Asks for the user's recent speed statistics with a bound of 50. Any failure or empty result
  // leaves the pool as it is and reports 0.
  auto stats = store::GetRecentSpeedStatsForUser(*s.Store, userID, 50);
  if (!stats || stats->empty()) return 0;
  for (CandidateModel& c : pool) {
    auto it = stats->find(c.ModelID);
    if (it == stats->end()) continue;
    const store::SpeedStats& sp = it->second;
    // Only positive averages overwrite. Millisecond figures become seconds: 1500 ms becomes 1.5.
    if (sp.AvgOutputTokensPerSecond > 0) c.MedianOutputTokensPerSecond = sp.AvgOutputTokensPerSecond;
    if (sp.AvgTimeToFirstTokenMs > 0) c.MedianTimeToFirstTokenSeconds = sp.AvgTimeToFirstTokenMs / 1000;
    if (sp.AvgLatencyMs > 0) c.MedianTimeToFirstAnswerToken = sp.AvgLatencyMs / 1000;
  }
  // Runs over the whole pool even when no candidate matched a statistic.
  selection::CalculateSpeedScores(pool);
  // Counts the statistics entries, not the candidates that were updated.
  return stats->size();
}

void enrichWithRecentSpeeds(Services& s, const chatPipelineState& st, std::vector<CandidateModel>& pool) {
  if (size_t n = refreshSpeedsFromRecentUse(s, st.userID, pool); n > 0) {
    logging::DebugLogger.Printf("[DEBUG-CHAT] Speed stats enriched from {} recent interactions", n);
  }
}

}  // namespace chat
