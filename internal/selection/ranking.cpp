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

// One place of a ranking: a context of some list and the score it ranks with.
// The steps rank places and the candidates are copied (or moved) once, at the
// end, and only those the ranking keeps.
struct Place {
  const normalizedSelectionContext* ctx;
  double score;
};
using Places = std::vector<Place>;

// The candidates of `places`, in order, each with its score as ScoreGeneral.
std::vector<CandidateModel> candidatesOf(const Places& places) {
  std::vector<CandidateModel> out;
  out.reserve(places.size());
  for (const Place& p : places) {
    out.push_back(*p.ctx->Candidate);
    out.back().ScoreGeneral = p.score;
  }
  return out;
}

Places localPlaces(const SelectionContexts& contexts, std::string_view mode) {
  Places out;
  out.reserve(contexts.size());
  for (const auto& ctx : contexts) out.push_back({&ctx, ctx.TaskQuality});
  auto ttft = [](const Place& p) { return orderKey(p.ctx->Candidate->MedianTimeToFirstTokenSeconds); };
  auto quality = [](const Place& p) { return orderKey(p.score); };
  auto sortBy = [&](auto before) { std::stable_sort(out.begin(), out.end(), before); };
  if (mode == "basic_short_circuit") {
    sortBy([&](const Place& a, const Place& b) {
      if (ttft(a) != ttft(b)) return ttft(a) < ttft(b);
      if (quality(a) != quality(b)) return quality(a) > quality(b);
      return orderKey(a.ctx->Candidate->ParameterSize) < orderKey(b.ctx->Candidate->ParameterSize);
    });
  } else if (mode == "local_only" || mode == "local_first" || mode == "simple_chat_short_circuit") {
    sortBy([&](const Place& a, const Place& b) {
      if (quality(a) != quality(b)) return quality(a) > quality(b);
      if (ttft(a) != ttft(b)) return ttft(a) < ttft(b);
      return orderKey(a.ctx->Candidate->MedianOutputTokensPerSecond) >
             orderKey(b.ctx->Candidate->MedianOutputTokensPerSecond);
    });
  } else {
    sortBy([&](const Place& a, const Place& b) {
      if (quality(a) != quality(b)) return quality(a) > quality(b);
      return ttft(a) < ttft(b);
    });
  }
  return out;
}

// The local candidates a short circuit answers with, ranked; `kept` holds the
// contexts the places point into.
Places shortCircuitPlaces(const SelectionContexts& contexts, const std::string& category,
                          std::string_view preference, double complexity, SelectionContexts& kept) {
  if (normalizeSelectionPreference(preference) == "accurate") return {};
  kept = filterLocalSelectionContexts(contexts);
  if (kept.empty()) return {};
  if (category == "basic") return localPlaces(kept, "basic_short_circuit");
  if (category == "simple" || category == "chat") {
    kept = capableLocalSelectionContexts(kept, category, complexity);
    if (!kept.empty()) return localPlaces(kept, "simple_chat_short_circuit");
  }
  return {};
}

Places scoredPlaces(const SelectionContexts& contexts, double quality_weight, double cost_weight,
                    double speed_weight) {
  Places out(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) {
    const auto& n = *contexts[i].Scores;
    double money = clampScore(n.MonetaryCostScore);
    double speed = clampScore(n.SpeedScore);
    out[i] = {&contexts[i], clampScore(((contexts[i].TaskQuality / 1000) * quality_weight) * 1000 +
                                       ((money / 1000) * cost_weight) * 1000 +
                                       ((speed / 1000) * speed_weight) * 1000)};
  }
  // Clamped scores are never NaN, so this is a strict weak ordering.
  std::sort(out.begin(), out.end(), [](const Place& a, const Place& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.ctx->Candidate->ModelID < b.ctx->Candidate->ModelID;
  });
  return out;
}

// chooseSelectionWinner over `size` entries, `at(i)` giving the candidate of
// entry i and the score it ranks with (its ScoreGeneral at that point).
template <class At>
int chooseWinner(size_t size, At at, std::string_view preference_in, std::string_view category, int window) {
  if (size == 0) return -1;
  size_t n = size;
  if (window > 0 && static_cast<size_t>(window) < n) n = static_cast<size_t>(window);
  std::string preference = normalizeSelectionPreference(preference_in);
  std::string cat = normalizeSelectionCategory(category);
  // Larger is better; the first of equals wins.
  auto merit = [&](size_t i) {
    auto [c, general] = at(i);
    if (preference == "cheap") return -cheapKey(c);
    if (preference == "fast") return fastKey(c);
    return categoryScoreWithGeneral(cat, c, general);
  };
  if (preference != "cheap" && preference != "fast" && preference != "accurate") return 0;
  size_t best = 0;
  double best_merit = merit(0);
  for (size_t i = 1; i < n; ++i) {
    double m = merit(i);
    if (m > best_merit) {
      best = i;
      best_merit = m;
    }
  }
  return static_cast<int>(best);
}

// Each candidate is before the next and none ties with it, so a sort would
// leave the list as it is.
bool strictlyInOrder(const std::vector<CandidateModel>& list, size_t from) {
  for (size_t i = from; i + 1 < list.size(); ++i) {
    if (!scoreThenIDBefore(list[i], list[i + 1])) return false;
  }
  return true;
}

// finalizeSelection in place; `carried`, when given, is reordered with the list.
void finalizeInPlace(std::vector<CandidateModel>& ranked, std::string_view category, double complexity,
                     double ml_weight, std::vector<uint32_t>* carried) {
  if (ranked.empty()) return;
  ApplyBehaviorBonus(ranked, normalizeSelectionCategory(category), complexity, ml_weight);
  if (!strictlyInOrder(ranked, 1)) {
    // Sorted by index so each record moves once, not at every swap.
    std::vector<size_t> order(ranked.size() - 1);
    std::iota(order.begin(), order.end(), size_t{1});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return scoreThenIDBefore(ranked[a], ranked[b]); });
    std::vector<CandidateModel> sorted;
    sorted.reserve(ranked.size());
    sorted.push_back(std::move(ranked[0]));
    for (size_t i : order) sorted.push_back(std::move(ranked[i]));
    ranked = std::move(sorted);
    if (carried) {
      std::vector<uint32_t> moved;
      moved.reserve(carried->size());
      moved.push_back((*carried)[0]);
      for (size_t i : order) moved.push_back((*carried)[i]);
      *carried = std::move(moved);
    }
  }
  // The winner stays first even when the bonus lifted another above it.
  if (ranked.size() > 1 && orderKey(ranked[0].ScoreGeneral) < orderKey(ranked[1].ScoreGeneral)) {
    ranked[0].ScoreGeneral = ranked[1].ScoreGeneral + 0.01;
  }
}

// What every path of one ranking shares.
struct RankingRun {
  const std::vector<CandidateModel>* candidates = nullptr;
  std::vector<CandidateModel>* consumable = nullptr;  // the same list when the ranking may move out of it
  const SelectionContexts* contexts = nullptr;
  std::string category;
  double complexity = 0;
  double ml_weight = 0;
  double threshold = 0;
  bool coder = false;
  bool diagnose = true;
};

RankedCandidates finish(const RankingRun& run, const Places& places, const SelectionContexts& diagnosed,
                        std::string_view path, const std::string& preference, const SelectionWeights& weights) {
  RankedCandidates out;
  out.Candidates.reserve(places.size());
  std::vector<uint32_t> groups;  // each ranked candidate's deployment id
  if (run.diagnose) groups.reserve(places.size());
  for (const Place& p : places) {
    if (run.consumable) {
      const auto at = static_cast<size_t>(p.ctx->Candidate - run.candidates->data());
      out.Candidates.push_back(std::move((*run.consumable)[at]));
    } else {
      out.Candidates.push_back(*p.ctx->Candidate);
    }
    out.Candidates.back().ScoreGeneral = p.score;
    if (run.diagnose) groups.push_back(p.ctx->DeploymentGroup);
  }
  finalizeInPlace(out.Candidates, run.category, run.complexity, run.ml_weight, run.diagnose ? &groups : nullptr);
  if (run.diagnose) {
    // A ranked candidate's context is the last of its deployment id among the
    // diagnosed ones, as a look-up by the id would find it.
    std::vector<const normalizedSelectionContext*> last(run.contexts->size(), nullptr);
    for (const auto& ctx : diagnosed) last[ctx.DeploymentGroup] = &ctx;
    std::vector<const normalizedSelectionContext*> found;
    found.reserve(groups.size());
    for (uint32_t g : groups) found.push_back(last[g]);
    out.Diagnostics = diagnoseRanked(out.Candidates, found, run.category, path, preference, run.threshold, weights,
                                     run.coder);
  }
  return out;
}

RankedCandidates rankPool(RankingRun run, std::string_view category_in, std::string_view preference_in) {
  const std::vector<CandidateModel>& candidates = *run.candidates;
  if (candidates.empty()) return {};
  // Diagnostics read the candidates the records came from, so none may move.
  if (run.diagnose) run.consumable = nullptr;
  store::DebugLineBatch batch;  // the scores' per-candidate lines leave in one write
  run.category = normalizeSelectionCategory(category_in);
  const std::string& category = run.category;
  const double complexity = run.complexity;
  std::string preference = normalizeSelectionPreference(preference_in);
  std::shared_ptr<const void> records;  // declared first: outlives every context below
  SelectionContexts contexts = buildRankingSelectionContexts(candidates, category, records);
  run.contexts = &contexts;
  const SelectionContexts* working = &contexts;
  run.threshold = effectiveSelectionThreshold(deriveSelectionPromptPolicy(category, complexity), complexity);
  std::string_view path = policy_path::kWeightedRanking;

  SelectionContexts kept;
  Places short_circuit = shortCircuitPlaces(contexts, category, preference, complexity, kept);
  if (!short_circuit.empty()) {
    return finish(run, short_circuit, contexts, shortCircuitPolicyPath(category, complexity), preference, {});
  }

  SelectionContexts remote;
  if (preference == "local_only") {
    kept = filterLocalSelectionContexts(contexts);
    if (!kept.empty()) {
      return finish(run, localPlaces(kept, "local_only"), contexts, policy_path::kLocalOnlyLocalPool, preference, {});
    }
    path = policy_path::kLocalOnlyBalancedFallback;
    preference = "balanced";
  } else if (preference == "local_first") {
    kept = capableLocalSelectionContexts(contexts, category, complexity);
    if (!kept.empty()) {
      return finish(run, localPlaces(kept, "local_first"), contexts, policy_path::kLocalFirstCapableLocal,
                    preference, {});
    }
    path = policy_path::kLocalFirstBalancedFallback;
    preference = "balanced";
    remote = filterNonLocalSelectionContexts(contexts);
    if (!remote.empty()) working = &remote;
  }

  // When nothing qualifies the whole working list is scored, so a pool that is
  // not empty always gives a ranking.
  SelectionContexts qualified = filterSelectionContextsByCapability(*working, category, preference, complexity);
  const SelectionContexts& scored = qualified.empty() ? *working : qualified;
  bool has_local = std::any_of(scored.begin(), scored.end(),
                               [](const auto& ctx) { return ctx.IsLocal; });
  SelectionWeights weights = weightsFor(preference, has_local);

  Places ranked = scoredPlaces(scored, weights.Quality, weights.Cost, weights.Speed);
  auto placed = [&](size_t i) {
    return std::pair<const CandidateModel&, double>(*ranked[i].ctx->Candidate, ranked[i].score);
  };
  int winner = chooseWinner(ranked.size(), placed, preference, category, weights.Window);
  if (winner > 0) std::rotate(ranked.begin(), ranked.begin() + winner, ranked.begin() + winner + 1);
  return finish(run, ranked, *working, path, preference, weights);
}

RankingRun runFor(const std::vector<CandidateModel>& candidates, bool coder, double complexity, double ml_weight,
                  bool diagnose) {
  RankingRun run;
  run.candidates = &candidates;
  run.complexity = complexity;
  run.ml_weight = ml_weight;
  run.coder = coder;
  run.diagnose = diagnose;
  return run;
}

}  // namespace

RankedCandidates explainSelectionWithUnifiedPool(const std::vector<CandidateModel>& candidates,
                                                 std::string_view category, std::string_view preference,
                                                 bool coder, double complexity, double ml_weight, bool diagnose) {
  return rankPool(runFor(candidates, coder, complexity, ml_weight, diagnose), category, preference);
}

RankedCandidates explainSelectionWithUnifiedPool(std::vector<CandidateModel>&& candidates, std::string_view category,
                                                 std::string_view preference, bool coder, double complexity,
                                                 double ml_weight, bool diagnose) {
  RankingRun run = runFor(candidates, coder, complexity, ml_weight, diagnose);
  run.consumable = &candidates;
  return rankPool(run, category, preference);
}

std::vector<CandidateModel> shortCircuitLocalSelection(const SelectionContexts& contexts, std::string_view category,
                                                       std::string_view preference, double complexity) {
  SelectionContexts kept;
  return candidatesOf(
      shortCircuitPlaces(contexts, normalizeSelectionCategory(category), preference, complexity, kept));
}

std::string_view shortCircuitPolicyPath(std::string_view category_in, double) {
  std::string category = normalizeSelectionCategory(category_in);
  if (category == "basic") return policy_path::kBasicLocalShortCircuit;
  if (category == "simple" || category == "chat") return policy_path::kSimpleChatLocalShortCircuit;
  return policy_path::kLocalShortCircuit;
}

std::vector<CandidateModel> rankLocalCandidates(const SelectionContexts& contexts, std::string_view,
                                                std::string_view mode, double) {
  return candidatesOf(localPlaces(contexts, mode));
}

std::vector<CandidateModel> scoreSelectionContexts(const SelectionContexts& contexts, std::string_view,
                                                   std::string_view, double quality_weight, double cost_weight,
                                                   double speed_weight) {
  return candidatesOf(scoredPlaces(contexts, quality_weight, cost_weight, speed_weight));
}

int chooseSelectionWinner(const std::vector<CandidateModel>& sorted, std::string_view preference,
                          std::string_view category, int window) {
  return chooseWinner(
      sorted.size(),
      [&](size_t i) { return std::pair<const CandidateModel&, double>(sorted[i], sorted[i].ScoreGeneral); },
      preference, category, window);
}

std::vector<CandidateModel> finalizeSelection(std::vector<CandidateModel> ranked, std::string_view category,
                                              double complexity, double ml_weight) {
  finalizeInPlace(ranked, category, complexity, ml_weight, nullptr);
  return ranked;
}

}  // namespace selection
