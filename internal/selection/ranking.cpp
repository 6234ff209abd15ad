#include "selection/ranking.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "platform/text.h"
#include "selection/bonuses.h"
#include "selection/scores.h"
#include "store/catalogue_text.h"

namespace selection {

double orderKey(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

namespace {

bool scoreThenIDBefore(const CandidateModel& a, const CandidateModel& b) {
  double sa = orderKey(a.ScoreGeneral), sb = orderKey(b.ScoreGeneral);
  if (sa != sb) return sa > sb;
  return a.ModelID < b.ModelID;
}

// The weights and winner window of the weighted ranking for a preference.
SelectionWeights weightsFor(const std::string& preference, bool scored_set_has_local) {
  if (preference == "fast") return {0.2, 0.1, 0.7, 10};
  if (preference == "cheap") return {0.2, 0.7, 0.1, 10};
  if (preference == "accurate") return {0.75, 0.1, 0.15, 5};
  if (scored_set_has_local) return {0.5, 0.25, 0.25, 5};
  return {0.3, 0.4, 0.3, 5};
}

// A price to compare under "cheap": a known-free candidate costs 0, a priced one
// its blended price, and one whose price is unknown comes after every known one.
double cheapKey(const CandidateModel& c) {
  if (IsKnownFree(c)) return 0;
  if (c.PriceBlended3to1 > 0) return c.PriceBlended3to1;
  return std::numeric_limits<double>::infinity();
}

double fastKey(const CandidateModel& c) {
  return CalculateCombinedSpeedScore(c.MedianOutputTokensPerSecond, c.MedianTimeToFirstTokenSeconds);
}

// The behaviour ranker's bonus, when the user gives it weight.
void applySelectionBehaviorBonus(std::vector<CandidateModel>& ranked, const std::string& category, double complexity,
                                 double ml_weight) {
  ApplyBehaviorBonus(ranked, category, complexity, ml_weight);
}

// What every path of one ranking shares.
struct RankingRun {
  std::string category;
  double complexity = 0;
  double ml_weight = 0;
  double threshold = 0;
  bool coder = false;
  bool diagnose = true;
};

RankedCandidates finish(const RankingRun& run, std::vector<CandidateModel> ranked, const SelectionContexts& diagnosed,
                        std::string_view path, const std::string& preference, const SelectionWeights& weights) {
  RankedCandidates out;
  out.Candidates = finalizeSelection(std::move(ranked), run.category, run.complexity, run.ml_weight);
  if (run.diagnose) {
    out.Diagnostics = buildSelectionDiagnostics(out.Candidates, diagnosed, run.category, path, preference,
                                                run.threshold, weights, run.coder);
  }
  return out;
}

}  // namespace

RankedCandidates explainSelectionWithUnifiedPool(const std::vector<CandidateModel>& candidates,
                                                 std::string_view category_in, std::string_view preference_in,
                                                 bool coder, double complexity, double ml_weight, bool diagnose) {
  if (candidates.empty()) return {};
  store::DebugLineBatch batch;  // the scores' per-candidate lines leave in one write
  RankingRun run;
  run.category = normalizeSelectionCategory(category_in);
  run.complexity = complexity;
  run.ml_weight = ml_weight;
  run.coder = coder;
  run.diagnose = diagnose;
  const std::string& category = run.category;
  std::string preference = normalizeSelectionPreference(preference_in);
  SelectionContexts contexts = buildRankingSelectionContexts(candidates, category);
  const SelectionContexts* working = &contexts;
  run.threshold = effectiveSelectionThreshold(deriveSelectionPromptPolicy(category, complexity), complexity);
  std::string_view path = policy_path::kWeightedRanking;

  auto short_circuit = shortCircuitLocalSelection(contexts, category, preference, complexity);
  if (!short_circuit.empty()) {
    return finish(run, std::move(short_circuit), contexts, shortCircuitPolicyPath(category, complexity), preference,
                  {});
  }

  SelectionContexts remote;
  if (preference == "local_only") {
    SelectionContexts local = filterLocalSelectionContexts(contexts);
    if (!local.empty()) {
      return finish(run, rankLocalCandidates(local, category, "local_only", complexity), contexts,
                    policy_path::kLocalOnlyLocalPool, preference, {});
    }
    path = policy_path::kLocalOnlyBalancedFallback;
    preference = "balanced";
  } else if (preference == "local_first") {
    SelectionContexts capable = capableLocalSelectionContexts(contexts, category, complexity);
    if (!capable.empty()) {
      return finish(run, rankLocalCandidates(capable, category, "local_first", complexity), contexts,
                    policy_path::kLocalFirstCapableLocal, preference, {});
    }
    path = policy_path::kLocalFirstBalancedFallback;
    preference = "balanced";
    remote = filterNonLocalSelectionContexts(contexts);
    if (!remote.empty()) working = &remote;
  }

  // When nothing qualifies the whole working list is scored, so a pool that is
  // not empty always gives a ranking.
  SelectionContexts scored = filterSelectionContextsByCapability(*working, category, preference, complexity);
  if (scored.empty()) scored = *working;
  bool has_local = std::any_of(scored.begin(), scored.end(),
                               [](const auto& ctx) { return isLocalSelectionCandidate(*ctx.Candidate); });
  SelectionWeights weights = weightsFor(preference, has_local);

  auto ranked = scoreSelectionContexts(scored, category, preference, weights.Quality, weights.Cost, weights.Speed);
  int winner = chooseSelectionWinner(ranked, preference, category, weights.Window);
  if (winner > 0) std::rotate(ranked.begin(), ranked.begin() + winner, ranked.begin() + winner + 1);
  return finish(run, std::move(ranked), *working, path, preference, weights);
}

std::vector<CandidateModel> shortCircuitLocalSelection(const SelectionContexts& contexts, std::string_view category_in,
                                                       std::string_view preference, double complexity) {
  if (normalizeSelectionPreference(preference) == "accurate") return {};
  SelectionContexts local = filterLocalSelectionContexts(contexts);
  if (local.empty()) return {};
  std::string category = normalizeSelectionCategory(category_in);
  if (category == "basic") return rankLocalCandidates(local, category, "basic_short_circuit", complexity);
  if (category == "simple" || category == "chat") {
    SelectionContexts capable = capableLocalSelectionContexts(local, category, complexity);
    if (!capable.empty()) return rankLocalCandidates(capable, category, "simple_chat_short_circuit", complexity);
  }
  return {};
}

std::string shortCircuitPolicyPath(std::string_view category_in, double) {
  std::string category = normalizeSelectionCategory(category_in);
  if (category == "basic") return std::string(policy_path::kBasicLocalShortCircuit);
  if (category == "simple" || category == "chat") return std::string(policy_path::kSimpleChatLocalShortCircuit);
  return std::string(policy_path::kLocalShortCircuit);
}

std::vector<CandidateModel> rankLocalCandidates(const SelectionContexts& contexts, std::string_view,
                                                std::string_view mode, double) {
  std::vector<CandidateModel> out;
  out.reserve(contexts.size());
  for (const auto& ctx : contexts) {
    out.push_back(*ctx.Candidate);
    out.back().ScoreGeneral = ctx.TaskQuality;
  }
  auto ttft = [](const CandidateModel& c) { return orderKey(c.MedianTimeToFirstTokenSeconds); };
  auto quality = [](const CandidateModel& c) { return orderKey(c.ScoreGeneral); };
  std::function<bool(const CandidateModel&, const CandidateModel&)> before;
  if (mode == "basic_short_circuit") {
    before = [&](const CandidateModel& a, const CandidateModel& b) {
      if (ttft(a) != ttft(b)) return ttft(a) < ttft(b);
      if (quality(a) != quality(b)) return quality(a) > quality(b);
      return orderKey(a.ParameterSize) < orderKey(b.ParameterSize);
    };
  } else if (mode == "local_only" || mode == "local_first" || mode == "simple_chat_short_circuit") {
    before = [&](const CandidateModel& a, const CandidateModel& b) {
      if (quality(a) != quality(b)) return quality(a) > quality(b);
      if (ttft(a) != ttft(b)) return ttft(a) < ttft(b);
      return orderKey(a.MedianOutputTokensPerSecond) > orderKey(b.MedianOutputTokensPerSecond);
    };
  } else {
    before = [&](const CandidateModel& a, const CandidateModel& b) {
      if (quality(a) != quality(b)) return quality(a) > quality(b);
      return ttft(a) < ttft(b);
    };
  }
  std::stable_sort(out.begin(), out.end(), before);
  return out;
}

std::vector<CandidateModel> scoreSelectionContexts(const SelectionContexts& contexts, std::string_view,
                                                   std::string_view, double quality_weight, double cost_weight,
                                                   double speed_weight) {
  std::vector<double> scores(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) {
    const auto& n = *contexts[i].Normalized;
    double money = clampScore(n.MonetaryCostScore);
    double speed = clampScore(n.SpeedScore);
    scores[i] = clampScore(((contexts[i].TaskQuality / 1000) * quality_weight) * 1000 +
                           ((money / 1000) * cost_weight) * 1000 + ((speed / 1000) * speed_weight) * 1000);
  }
  // Sorted by index first so each candidate is copied once, into its place.
  std::vector<size_t> order(contexts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (scores[a] != scores[b]) return scores[a] > scores[b];
    return contexts[a].Candidate->ModelID < contexts[b].Candidate->ModelID;
  });
  std::vector<CandidateModel> out;
  out.reserve(order.size());
  for (size_t i : order) {
    out.push_back(*contexts[i].Candidate);
    out.back().ScoreGeneral = scores[i];
  }
  return out;
}

int chooseSelectionWinner(const std::vector<CandidateModel>& sorted, std::string_view preference_in,
                          std::string_view category, int window) {
  if (sorted.empty()) return -1;
  size_t n = sorted.size();
  if (window > 0 && static_cast<size_t>(window) < n) n = static_cast<size_t>(window);
  std::string preference = normalizeSelectionPreference(preference_in);
  // Larger is better; the first of equals wins.
  std::function<double(const CandidateModel&)> merit;
  if (preference == "cheap") {
    merit = [](const CandidateModel& c) { return -cheapKey(c); };
  } else if (preference == "fast") {
    merit = fastKey;
  } else if (preference == "accurate") {
    std::string cat = normalizeSelectionCategory(category);
    merit = [cat](const CandidateModel& c) { return candidateCategoryScore(cat, c); };
  } else {
    return 0;
  }
  size_t best = 0;
  double best_merit = merit(sorted[0]);
  for (size_t i = 1; i < n; ++i) {
    double m = merit(sorted[i]);
    if (m > best_merit) {
      best = i;
      best_merit = m;
    }
  }
  return static_cast<int>(best);
}

std::vector<CandidateModel> finalizeSelection(std::vector<CandidateModel> ranked, std::string_view category,
                                              double complexity, double ml_weight) {
  if (ranked.empty()) return ranked;
  applySelectionBehaviorBonus(ranked, normalizeSelectionCategory(category), complexity, ml_weight);
  // Sorted by index so each record moves once, not at every swap.
  std::vector<size_t> order(ranked.size() - 1);
  std::iota(order.begin(), order.end(), size_t{1});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scoreThenIDBefore(ranked[a], ranked[b]); });
  std::vector<CandidateModel> sorted;
  sorted.reserve(ranked.size());
  sorted.push_back(std::move(ranked[0]));
  for (size_t i : order) sorted.push_back(std::move(ranked[i]));
  ranked = std::move(sorted);
  // The winner stays first even when the bonus lifted another above it.
  if (ranked.size() > 1 && orderKey(ranked[0].ScoreGeneral) < orderKey(ranked[1].ScoreGeneral)) {
    ranked[0].ScoreGeneral = ranked[1].ScoreGeneral + 0.01;
  }
  return ranked;
}

}  // namespace selection
