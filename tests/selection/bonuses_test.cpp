/*
 * Tests the score adjustments applied to a candidate list and the helpers that build the ranker's
 * inputs. The behaviour bonus asks a predictor about each candidate and adds a bounded, weighted
 * figure to ScoreGeneral. The affinity bonus adds points per model id from a map. The family,
 * category, length and latency helpers are also checked directly. Each test builds its own list
 * through the candidate helper, so no state passes between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "selection/bonuses.h"

namespace {

using selection::BehaviorInputs;
using selection::CandidateModel;

// Builds a candidate with only an id and a general score. Every other field keeps its default,
// which later expectations rely on when they read zero prices, speeds and bonuses.
CandidateModel candidate(std::string id, double general) {
  CandidateModel c;
  c.ModelID = std::move(id);
  c.ScoreGeneral = general;
  return c;
}

TEST(BehaviorBonus, AddsTheNormalisedPredictionTimesTheWeight) {
  // Expected bonus for a prediction of 5 at full weight: the cases imply it reaches the sigmoid as
  // 1. That gives 1/(1+e^-1) ≈ 0.731, minus 0.5, times 200 ≈ 46.2, and a bound of ±100 on any
  // bonus.
  const double plus5 = 200 * (1 / (1 + std::exp(-1.0)) - 0.5);  // about 46.2
  struct Case {
    double prediction;
    double weight;
    double wantAdded;
  };
  // Weight 3 adds the same as weight 1, so the weight is capped at 1. A weight of 0.5 halves the
  // bonus, a negative prediction mirrors a positive one, and a huge prediction saturates at 100.
  for (const auto& c : std::vector<Case>{{5, 1, plus5}, {5, 3, plus5}, {5, 0.5, plus5 / 2}, {0, 1, 0},
                                         {-5, 1, -plus5}, {1e9, 1, 100}}) {
    // Both candidates gain the same amount because the stub predicts the same value for each,
    // whatever the id or score.
    std::vector<CandidateModel> list = {candidate("openai/gpt-4o", 800), candidate("x/y", 500)};
    selection::ApplyBehaviorBonus(list, "code", 0.5, c.weight, [&](const BehaviorInputs&) { return c.prediction; });
    EXPECT_NEAR(list[0].ScoreGeneral, 800 + c.wantAdded, 1e-9) << c.prediction << " at " << c.weight;
    EXPECT_NEAR(list[1].ScoreGeneral, 500 + c.wantAdded, 1e-9);
    // BehaviorBonusScore keeps the raw prediction, not the points added to the score.
    EXPECT_EQ(list[0].BehaviorBonusScore, c.prediction);
  }
  // Pins the constant itself, so a wrong formula in the test cannot hide behind expectations that
  // merely agree with it.
  EXPECT_NEAR(plus5, 46.2, 0.05);

  // No weight, no list or no ranker: nothing changes and the ranker is not asked.
  int calls = 0;
  // The comma expression counts the call and then returns 5.
  auto counting = [&](const BehaviorInputs&) { return ++calls, 5.0; };
  std::vector<CandidateModel> list = {candidate("a/b", 700)};
  selection::ApplyBehaviorBonus(list, "code", 0.5, 0, counting);
  selection::ApplyBehaviorBonus(list, "code", 0.5, -1, counting);
  std::vector<CandidateModel> empty;
  selection::ApplyBehaviorBonus(empty, "code", 0.5, 1, counting);
  // A default-constructed BehaviorPredictor is the "no ranker" case.
  selection::ApplyBehaviorBonus(list, "code", 0.5, 1, selection::BehaviorPredictor{});
  // None of the four calls (zero weight, negative weight, empty list, empty predictor) reached the
  // predictor or touched the candidate.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(list[0].ScoreGeneral, 700);
  EXPECT_EQ(list[0].BehaviorBonusScore, 0);
}

TEST(BehaviorBonus, WhatTheRankerIsAsked) {
  std::vector<CandidateModel> list(4);
  list[0] = candidate("openai/gpt-4o", 750);
  list[0].PriceBlended3to1 = 4.375;
  list[0].MedianOutputTokensPerSecond = 50;
  list[1] = candidate("acme/thing-7b", 749.9);
  list[1].CreatorSlug = "ACME";
  list[1].MedianTimeToFirstTokenSeconds = 0.3456;
  list[1].MedianOutputTokensPerSecond = 50;
  list[2] = candidate("z/plain", 900);
  list[3] = candidate("z/plain", 599);
  std::vector<BehaviorInputs> seen;
  std::vector<std::string> families;
  // The category "Coding" must reach the ranker as "code". Every candidate is asked once, in list
  // order.
  selection::ApplyBehaviorBonus(list, "Coding", 1, 1, [&](const BehaviorInputs& in) {
    seen.push_back(in);
    families.emplace_back(in.Family);
    EXPECT_EQ(in.Category, "code");
    return 0.0;
  });
  ASSERT_EQ(seen.size(), 4u);
  // Tiers as the scores show: 900 gives 4, 750 gives 3, 749.9 gives 2 and 599 gives 1. So 750 sits
  // exactly on a boundary.
  EXPECT_EQ(seen[0].QualityTier, 3);
  EXPECT_EQ(seen[1].QualityTier, 2);
  EXPECT_EQ(seen[2].QualityTier, 4);
  EXPECT_EQ(seen[3].QualityTier, 1);
  EXPECT_EQ(seen[0].LatencyMs, 200);  // 10 × 1000 / 50
  EXPECT_EQ(seen[1].LatencyMs, 345);  // the time to first token wins
  // With neither a speed nor a time to first token, the latency is 500 ms.
  EXPECT_EQ(seen[2].LatencyMs, 500);
  // The cost per thousand equals the blended price 4.375 divided by 100.
  EXPECT_DOUBLE_EQ(seen[0].CostPer1K, 0.04375);
  // A complexity of 1 gives a prompt length of 300, while the check at the end shows 0 gives 100.
  EXPECT_EQ(seen[0].PromptLength, 300);
  EXPECT_EQ(seen[0].ResponseTokens, 200);  // "Coding" is not one of the length table's names
  // gpt comes from the id openai/gpt-4o, and acme from the creator slug ACME. The z/plain ids name
  // no family, so they give unknown.
  EXPECT_EQ(families, (std::vector<std::string>{"gpt", "acme", "unknown", "unknown"}));
  EXPECT_EQ(selection::EstimatePromptLenFromComplexity(0), 100);
}

TEST(BehaviorInputs, FiguresBeyondTheIntegerRangeAreClamped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A double far beyond the int64 range must saturate at either end rather than overflow the cast.
  EXPECT_EQ(selection::EstimatePromptLenFromComplexity(1e300), kMax);
  EXPECT_EQ(selection::EstimatePromptLenFromComplexity(-1e300), kMin);
  // Each of these argument pairs yields a latency beyond int64, including an infinite input, and
  // each must clamp to the maximum.
  EXPECT_EQ(selection::EstimateLatencyFromSpeed(1e300, 0), kMax);
  EXPECT_EQ(selection::EstimateLatencyFromSpeed(std::numeric_limits<double>::infinity(), 0), kMax);
  EXPECT_EQ(selection::EstimateLatencyFromSpeed(0, 1e-300), kMax);
}

TEST(AffinityBonus, FiftyTimesTheLimitedAffinity) {
  std::vector<CandidateModel> list = {candidate("a/high", 500), candidate("a/neg", 500), candidate("a/half", 500),
                                      candidate("a/none", 500)};
  // A bonus already set is overwritten: the negative affinity leaves 0, not 7.
  list[1].SimilarityBonusScore = 7;
  const std::map<std::string, double> affinities = {{"a/high", 1.4}, {"a/neg", -0.2}, {"a/half", 0.5}};
  // At weight 0.8, affinity 1.4 is limited to 1, so it adds 50 × 1 × 0.8 = 40. Affinity 0.5 adds
  // 50 × 0.5 × 0.8 = 20, and -0.2 is limited to 0. An id missing from the map gains nothing.
  selection::ApplyAffinityBonus(list, affinities, 0.8);
  EXPECT_DOUBLE_EQ(list[0].SimilarityBonusScore, 40);
  EXPECT_DOUBLE_EQ(list[0].ScoreGeneral, 540);
  EXPECT_EQ(list[1].SimilarityBonusScore, 0);
  EXPECT_EQ(list[1].ScoreGeneral, 500);
  EXPECT_DOUBLE_EQ(list[2].ScoreGeneral, 520);
  EXPECT_EQ(list[3].ScoreGeneral, 500);

  selection::ApplyAffinityBonus(list, affinities, 5);  // weight above 1 counts as 1
  // 540 plus 50 × 1 × 1 = 590, so repeated calls keep adding to ScoreGeneral.
  EXPECT_DOUBLE_EQ(list[0].ScoreGeneral, 590);
  // Zero weight and an empty map both leave the score unchanged.
  selection::ApplyAffinityBonus(list, affinities, 0);
  selection::ApplyAffinityBonus(list, {}, 1);
  EXPECT_DOUBLE_EQ(list[0].ScoreGeneral, 590);
}

TEST(ModelNames, Families) {
  struct Case {
    const char* id;
    const char* creator;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"openai/gpt-4o", "openai", "gpt"},
                                         {"OpenRouter/Meta-Llama-3.1-8B", "", "llama"},
                                         {"google/gemma-3-27b", "google", "gemma"},
                                         {"openai/o3-mini", "openai", "o3"},
                                         {"groq/kimi-k2", "", "kimi"},
                                         {"acme/thing", "ACME", "acme"},
                                         {"acme/thing", "Mistral-AI", "mistral"},
                                         {"acme/thing", "", "unknown"}}) {
    // The family comes from the model part of the id when it names one (gpt, llama, gemma, o3,
    // kimi), whatever the case or prefix. Otherwise it comes from the lowercased creator, as ACME
    // gives acme and Mistral-AI gives mistral. With neither, the result is unknown.
    EXPECT_EQ(selection::ExtractModelFamily(c.id, c.creator), c.want) << c.id << " " << c.creator;
  }
}

TEST(ModelNames, CategoriesForTheRanker) {
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{{"MATHEMATICS", "math"},
                                                                                 {"Mathematics", "math"},
                                                                                 {"coding", "code"},
                                                                                 {"Code_Generation", "code"},
                                                                                 {"conversation", "chat"},
                                                                                 {"Creative", "creative_writing"},
                                                                                 {"creative_writing", "creative_writing"},
                                                                                 {"Poetry", "poetry"}}) {
    // Category names match without regard to case; creative maps to creative_writing, while poetry
    // stays its own category.
    EXPECT_EQ(selection::NormalizeCategoryForML(in), want) << in;
  }
  for (const auto& [in, want] : std::vector<std::pair<const char*, int64_t>>{
           {"chat", 150}, {"CODE", 400}, {"code_generation", 400}, {"math", 300}, {"Analysis", 500}, {"basic", 200}}) {
    // Response-token estimates per category, also matched without regard to case; code and
    // code_generation share 400.
    EXPECT_EQ(selection::EstimateRespTokensFromCategory(in), want) << in;
  }
}

}  // namespace
