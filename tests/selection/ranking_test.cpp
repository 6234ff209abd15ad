/*
 * Exercises the ranking stages on hand-built pools: normalising candidates into selection
 * contexts, scoring them with weights, choosing a winner by preference, finalising so the winner
 * leads, and ordering local candidates. Through explainSelectionWithUnifiedPool it checks which
 * policy path each preference, category and complexity takes, and that the diagnostics match the
 * candidates rank for rank. Further tests cover ties, unknown or NaN figures, empty pools, the
 * JSON form of a diagnostic and the coder tier thresholds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "selection/ranking.h"

namespace selection {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a remote candidate whose general and chat scores are the same number; cost and speed
// scores default to 0.
CandidateModel remote(std::string id, double general, double cost_score = 0, double speed_score = 0) {
  CandidateModel c;
  c.ModelID = std::move(id);
  c.Name = c.ModelID;
  c.Provider = "openai";
  c.DataSource = "verified";  // confidence 1: the task quality is the score itself
  c.ScoreGeneral = general;
  c.ScoreChat = general;
  c.CostScore = cost_score;
  c.SpeedScore = speed_score;
  return c;
}

// A local candidate is a remote one with IsLocal set, provider "Local" and the given time to first
// token.
CandidateModel local(std::string id, double general, double ttft) {
  CandidateModel c = remote(std::move(id), general);
  c.Provider = "Local";
  c.IsLocal = true;
  c.MedianTimeToFirstTokenSeconds = ttft;
  return c;
}

std::vector<std::string> ids(const std::vector<CandidateModel>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.ModelID);
  return out;
}

// Ranks through the unified pool with a fourth argument of false and a final argument of 0,
// returning candidates and diagnostics.
RankedCandidates rank(const std::vector<CandidateModel>& pool, std::string_view category, std::string_view preference,
                      double complexity) {
  return explainSelectionWithUnifiedPool(pool, category, preference, false, complexity, 0);
}

TEST(Ranking, PathsByPreferenceAndCategory) {
  // with_locals holds a strong remote, a strong but slow local and a weak quick local; weak_local
  // pairs a remote with a local of only 700.
  std::vector<CandidateModel> with_locals = {remote("strong-remote", 990, 900, 900), local("slow-local", 900, 2),
                                             local("quick-local", 100, 0.2)};
  std::vector<CandidateModel> remotes = {remote("a", 700, 500, 500), remote("b", 900, 100, 100)};
  std::vector<CandidateModel> weak_local = {remote("a", 700, 500, 500), local("small", 700, 0.1)};
  struct Case {
    const char* name;
    const std::vector<CandidateModel>& pool;
    const char* category;
    const char* preference;
    double complexity;
    const char* path;
    const char* winner;
    const char* effective_preference;
  };
  // Each row names the path every diagnostic must report; "quality" is reported as accurate,
  // "only_local" falls back to balanced, and an empty preference stays empty.
  for (const auto& c : std::vector<Case>{
           {"basic: quickest local", with_locals, "basic", "balanced", 0.1, "basic_local_short_circuit",
            "quick-local", "balanced"},
           {"basic under accurate: weighted", with_locals, "basic", "quality", 0.1, "weighted_ranking",
            "strong-remote", "accurate"},
           {"chat at 0.32: local of 900 qualifies", with_locals, "chat", "", 0.32,
            "simple_chat_local_short_circuit", "slow-local", ""},
           {"chat at 0.32: local of 700 does not", weak_local, "chat", "", 0.32, "weighted_ranking", "a", ""},
           {"local_only without locals", remotes, "general", "only_local", 0.5, "local_only_balanced_fallback", "a",
            "balanced"},
           {"local_only with locals", with_locals, "general", "local_only", 0.5, "local_only_local_pool",
            "slow-local", "local_only"},
           {"local_first with a capable local", with_locals, "general", "local_first", 0.1,
            "local_first_capable_local", "slow-local", "local_first"},
           {"local_first without a capable local", weak_local, "code", "local_first", 0.5,
            "local_first_balanced_fallback", "a", "balanced"},
       }) {
    RankedCandidates r = rank(c.pool, c.category, c.preference, c.complexity);
    ASSERT_FALSE(r.Candidates.empty()) << c.name;
    EXPECT_EQ(r.Candidates[0].ModelID, c.winner) << c.name;
    ASSERT_EQ(r.Diagnostics.size(), r.Candidates.size()) << c.name;
    // Diagnostics line up with candidates one to one, ranks count from 1 and only the first is
    // marked selected.
    for (size_t i = 0; i < r.Diagnostics.size(); ++i) {
      EXPECT_EQ(r.Diagnostics[i].PolicyPath, c.path) << c.name;
      EXPECT_EQ(r.Diagnostics[i].EffectivePreference, c.effective_preference) << c.name;
      EXPECT_EQ(r.Diagnostics[i].ModelID, r.Candidates[i].ModelID) << c.name;
      EXPECT_EQ(r.Diagnostics[i].Rank, static_cast<int64_t>(i + 1)) << c.name;
      EXPECT_EQ(r.Diagnostics[i].Selected, i == 0) << c.name;
    }
  }
  // The local-first fallback ranks only the remote candidates.
  EXPECT_EQ(ids(rank(weak_local, "code", "local_first", 0.5).Candidates), (std::vector<std::string>{"a"}));
}

// Three identical candidates: normalisation puts each at 500, and the tie is broken by ascending
// model id, not by input order.
TEST(Ranking, WeightedScoreAndTieOrder) {
  SelectionContexts none;
  std::vector<CandidateModel> pool = {remote("z", 900, 200, 500), remote("b", 900, 200, 500),
                                      remote("a", 900, 200, 500)};
  auto contexts = buildNormalizedSelectionContexts(pool, "general", "");
  auto scored = scoreSelectionContexts(contexts, "general", "", 0.3, 0.4, 0.3);
  ASSERT_EQ(scored.size(), 3u);
  for (const auto& c : scored) EXPECT_NEAR(c.ScoreGeneral, 500, 1e-9);
  EXPECT_EQ(ids(scored), (std::vector<std::string>{"a", "b", "z"}));
  // The caller's list is untouched.
  EXPECT_EQ(pool[0].ScoreGeneral, 900);
  EXPECT_EQ(ids(pool), (std::vector<std::string>{"z", "b", "a"}));
}

TEST(Ranking, CheapMovesTheCheapestOfTheWindowToTheFront) {
  std::vector<CandidateModel> sorted;
  for (int i = 0; i < 12; ++i) {
    CandidateModel c = remote("m" + std::to_string(i), 0);
    // Every price is 10 except m5 at 1 and m11 at 0.5, so the cheapest overall lies past the first
    // ten.
    c.PriceBlended3to1 = 10 - (i == 5 ? 9 : 0) - (i == 11 ? 9.5 : 0);
    sorted.push_back(c);
  }
  // A window of 10 looks only at indexes 0 to 9 and picks 5; a window of 0 scans all twelve; an
  // empty list gives -1 and a non-cheap preference keeps index 0.
  EXPECT_EQ(chooseSelectionWinner(sorted, "cheap", "general", 10), 5) << "the eleventh is outside the window";
  EXPECT_EQ(chooseSelectionWinner(sorted, "cheap", "general", 0), 11) << "no window: the whole list";
  EXPECT_EQ(chooseSelectionWinner({}, "cheap", "general", 10), -1);
  EXPECT_EQ(chooseSelectionWinner(sorted, "balanced", "general", 10), 0);

  // Through the whole ranking: quality decides the order, price the winner.
  std::vector<CandidateModel> pool;
  for (int i = 0; i < 8; ++i) {
    CandidateModel c = remote("m" + std::to_string(i), 900 - 10 * i);
    // Quality falls by 10 per index; m5 alone costs 1, so it moves to the front while the rest
    // keep their quality order.
    c.PriceBlended3to1 = i == 5 ? 1 : 5;
    pool.push_back(c);
  }
  auto ranked = rank(pool, "general", "cheap", 0.1).Candidates;
  EXPECT_EQ(ids(ranked), (std::vector<std::string>{"m5", "m0", "m1", "m2", "m3", "m4", "m6", "m7"}));
}

TEST(Ranking, UnderCheapAnUnknownPriceIsNotTheCheapest) {
  CandidateModel unpriced = remote("unpriced", 900);  // price 0: unknown
  CandidateModel free = remote("vendor/model:free", 500);
  CandidateModel paid = remote("paid", 800);
  paid.PriceBlended3to1 = 2;
  std::vector<CandidateModel> pool = {unpriced, free, paid};
  // A ":free" id counts as free and beats both; once it is removed, the price of 2 beats the
  // unpriced candidate despite its lower quality.
  EXPECT_EQ(rank(pool, "general", "cheap", 0.1).Candidates[0].ModelID, "vendor/model:free");
  pool.erase(pool.begin() + 1);
  EXPECT_EQ(rank(pool, "general", "cheap", 0.1).Candidates[0].ModelID, "paid");
  EXPECT_EQ(chooseSelectionWinner({unpriced, unpriced}, "cheap", "", 10), 0) << "all unknown: the first";
}

TEST(Ranking, FastAndAccurateWinners) {
  CandidateModel slow = remote("slow", 0);
  slow.MedianOutputTokensPerSecond = 20;
  CandidateModel quick = remote("quick", 0);
  quick.MedianOutputTokensPerSecond = 200;
  quick.MedianTimeToFirstTokenSeconds = 0.3;
  CandidateModel broken = remote("broken", 0);
  broken.MedianOutputTokensPerSecond = kNaN;
  // Under speed, quick at 200 tokens per second wins over slow, and the NaN rate of broken does
  // not win.
  EXPECT_EQ(chooseSelectionWinner({slow, broken, quick}, "speed", "", 10), 2);
  CandidateModel mathy = remote("mathy", 100);
  mathy.ScoreMath = 950;
  // Under accurate with category math, the candidate with the high math score wins at index 1.
  EXPECT_EQ(chooseSelectionWinner({slow, mathy}, "accurate", "math", 5), 1);
}

TEST(Ranking, FinalizeKeepsTheWinnerFirst) {
  std::vector<CandidateModel> list = {remote("winner", 700), remote("b", 705), remote("c", 712), remote("a", 705)};
  // The first entry stays first; the rest go by score descending with the 705 tie broken by id,
  // and the winner is lifted to 0.01 above the best score, 712.01.
  auto out = finalizeSelection(list, "general", 0.5, 0);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"winner", "c", "a", "b"}));
  EXPECT_NEAR(out[0].ScoreGeneral, 712.01, 1e-9);
  EXPECT_TRUE(finalizeSelection({}, "general", 0.5, 1).empty());
  // A winner already ahead keeps its score.
  out = finalizeSelection({remote("w", 800), remote("x", 700)}, "general", 0.5, 0);
  EXPECT_EQ(out[0].ScoreGeneral, 800);
}

TEST(Ranking, EveryCandidateRanksWhenNoneQualifies) {
  // Nothing reaches the threshold of a complex prompt, and every figure is 0.
  std::vector<CandidateModel> pool = {remote("b", 0), remote("a", 0), remote("c", 10)};
  RankedCandidates r = rank(pool, "creative", "balanced", 0.95);
  // At complexity 0.95 the threshold is 950, which no one reaches, yet all three are ranked: c on
  // its 10, then a and b by id.
  EXPECT_EQ(ids(r.Candidates), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(r.Diagnostics[0].CapabilityThreshold, 950);
  EXPECT_FALSE(r.Diagnostics[0].CapabilityQualified);
  // Complexity 0.95 under balanced gives quality weight 0.3 and a window of 5.
  EXPECT_EQ(r.Diagnostics[0].QualityWeight, 0.3);
  EXPECT_EQ(r.Diagnostics[0].SelectionWindow, 5);

  RankedCandidates empty = rank({}, "general", "fast", 0.5);
  EXPECT_TRUE(empty.Candidates.empty());
  EXPECT_TRUE(empty.Diagnostics.empty());
}

TEST(Ranking, FiguresThatAreNotNumbersRankWithoutFault) {
  std::vector<CandidateModel> pool;
  for (int i = 0; i < 200; ++i) {
    // Every third candidate is local; NaN is spread over quality, time to first token, throughput,
    // price, parameter size and confidence at different periods.
    CandidateModel c = i % 3 == 0 ? local("l" + std::to_string(i), i % 7 == 0 ? kNaN : i, kNaN)
                                  : remote("r" + std::to_string(i), i % 5 == 0 ? kNaN : i, kNaN, i);
    c.MedianOutputTokensPerSecond = i % 2 == 0 ? kNaN : i;
    c.PriceBlended3to1 = i % 4 == 0 ? kNaN : i;
    c.ParameterSize = i % 6 == 0 ? kNaN : i;
    c.EstimationConfidence = i % 9 == 0 ? kNaN : 0;
    pool.push_back(c);
  }
  for (const char* preference : {"fast", "cheap", "accurate", "balanced", "local_only", "local_first"}) {
    for (const char* category : {"basic", "chat", "general", "code"}) {
      // Each preference and category pair must still rank someone and give one diagnostic per
      // candidate.
      RankedCandidates r = rank(pool, category, preference, 0.5);
      EXPECT_FALSE(r.Candidates.empty()) << preference << " " << category;
      EXPECT_EQ(r.Diagnostics.size(), r.Candidates.size());
    }
  }
  // A behaviour bonus that is not a number leaves the winner first.
  std::vector<CandidateModel> list = {remote("w", kNaN), remote("b", kNaN), remote("a", 5)};
  auto out = finalizeSelection(list, "general", 0.5, 0);
  // w stays first, a with 5 follows, b with NaN goes last, and w is lifted to 5.01.
  EXPECT_EQ(ids(out), (std::vector<std::string>{"w", "a", "b"}));
  EXPECT_NEAR(out[0].ScoreGeneral, 5.01, 1e-9);
}

TEST(Ranking, LocalOrderByMode) {
  CandidateModel a = local("a", 800, 0.5);
  a.ParameterSize = 8;
  CandidateModel b = local("b", 800, 0.5);
  b.ParameterSize = 3;
  b.MedianOutputTokensPerSecond = 10;
  CandidateModel c = local("c", 900, 1.5);
  CandidateModel d = local("d", 800, 0.5);
  d.MedianOutputTokensPerSecond = 50;
  std::vector<CandidateModel> pool = {a, b, c, d};
  auto contexts = buildNormalizedSelectionContexts(pool, "general", "");
  // The basic short circuit orders by speed: d at 50 tokens per second, b at 10, then a, and c
  // with the slowest first token last.
  EXPECT_EQ(ids(rankLocalCandidates(contexts, "general", "basic_short_circuit", 0)),
            (std::vector<std::string>{"d", "b", "a", "c"}));
  // local_only puts quality first: c at 900 leads, and the 800 ties keep the order d, b, a.
  EXPECT_EQ(ids(rankLocalCandidates(contexts, "general", "local_only", 0)),
            (std::vector<std::string>{"c", "d", "b", "a"}));
  EXPECT_EQ(rankLocalCandidates(contexts, "general", "other", 0)[0].ModelID, "c");
  // Category "Simple" maps to the simple chat path; a code category gets the plain local path.
  EXPECT_EQ(shortCircuitPolicyPath("Simple", 0), "simple_chat_local_short_circuit");
  EXPECT_EQ(shortCircuitPolicyPath("code", 0), "local_short_circuit");
}

TEST(Ranking, DiagnosticJSONLeavesOutEmptyFields) {
  SelectionCandidateDiagnostic d;
  d.Provider = "openai";
  d.ModelID = "gpt";
  d.Rank = 1;
  d.Selected = true;
  nlohmann::json j = d;
  // Thirteen keys always appear, even at 0 or false; the other fields are left out while empty.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"provider":"openai","model_id":"gpt","rank":1,"selected":true,
      "is_local":false,"capability_qualified":false,"task_quality_score":0,"capability_score":0,"final_score":0,
      "quality_score":0,"speed_score":0,"monetary_cost_score":0,"evidence_confidence":0})"));
  d.PolicyPath = "weighted_ranking";
  d.EffectivePreference = "fast";
  d.CapabilityThreshold = 300;
  d.QualityWeight = 0.2;
  d.CostWeight = 0.1;
  d.SpeedWeight = 0.7;
  d.SelectionWindow = 10;
  d.BehaviorBonusScore = -0.5;
  d.SimilarityBonusScore = 3;
  d.BenchmarkSource = "verified";
  d.PricingSource = "models_catalog";
  d.IdentitySource = "provider_models";
  d.CoderPrefiltered = true;
  j = d;
  // Setting the thirteen optional fields, a negative behaviour bonus among them, brings the object
  // to 26 keys.
  EXPECT_EQ(j.size(), 26u);
  EXPECT_EQ(j.at("selection_window"), 10);
  EXPECT_EQ(j.at("coder_prefiltered"), true);
}

TEST(Ranking, CoderTierThresholds) {
  // A zero argument leaves that benchmark unset, since each Set runs only for a non-zero value.
  auto coder = [](double live, double aa_index, double index, double code_score) {
    CandidateModel c;
    c.ModelID = "m";
    if (live) c.EvaluationScores.Set("livecodebench", live);
    if (aa_index) c.EvaluationScores.Set("artificial_analysis_coding_index", aa_index);
    if (index) c.EvaluationScores.Set("coding_index", index);
    c.ScoreCodeGen = code_score;
    return c;
  };
  struct Case {
    const char* name;
    CandidateModel c;
    int64_t tier;
    bool kept;
  };
  // At tier 1, livecodebench 0.05 with coding index 3 passes while 0.04 fails; a code score of 400
  // passes at tier 2; tiers 0 and 9 are judged as tier 2, so 399 fails at tier 0.
  for (const auto& [name, c, tier, kept] : std::vector<Case>{
           {"both at tier 1", coder(0.05, 3, 0, 0), 1, true},
           {"live code bench short", coder(0.04, 3, 0, 0), 1, false},
           {"index alone 1.2 times", coder(0, 14.5, 0, 0), 4, true},
           {"fallback coding index", coder(0.24, 0, 12, 0), 4, true},
           {"code score", coder(0, 0, 0, 400), 2, true},
           {"tier 0 counts as 2", coder(0, 0, 0, 399), 0, false},
           {"tier 9 counts as 2", coder(0.1, 6, 0, 0), 9, true},
       }) {
    EXPECT_EQ(filterCoderCapableForTier({c}, tier).size(), kept ? 1u : 0u) << name;
  }
}

}  // namespace
}  // namespace selection
