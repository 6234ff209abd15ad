/*
 * Tests the per-candidate figures the ranking reads: category scores built from benchmark medians
 * and scaled so the best is 1000, speed and cost scores spread over 0 to 1000, the category score
 * look-up with its penalty for estimated benchmarks, the combined speed formula and the cost-limit
 * filter. Each test hand-builds a pool, runs one function and checks the numbers it writes back or
 * returns, including empty, unknown-price and NaN cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "selection/scores.h"

namespace selection {
namespace {

// Builds a candidate carrying only the given evaluation scores.
CandidateModel withEvals(std::initializer_list<std::pair<const char*, double>> evals) {
  CandidateModel c;
  for (const auto& [k, v] : evals) c.EvaluationScores.Set(k, v);
  return c;
}

// Builds a candidate whose name doubles as its model id, with the given blended price.
CandidateModel priced(double price, std::string name = "m") {
  CandidateModel c;
  c.Name = std::move(name);
  c.ModelID = c.Name;
  c.PriceBlended3to1 = price;
  return c;
}

TEST(CategoryScores, MediansFillGapsAndNormaliseToTheBest) {
  std::vector<CandidateModel> pool = {withEvals({{"gpqa", 0.4}}), withEvals({{"gpqa", 0.6}}), withEvals({})};
  // Only candidates holding a benchmark count toward its median, and a benchmark no candidate
  // holds gets no entry.
  auto medians = calculateMedians(pool);
  EXPECT_DOUBLE_EQ(medians.at("gpqa"), 0.5);
  EXPECT_FALSE(medians.contains("aime"));

  std::vector<CandidateModel> four = {withEvals({{"mmlu_pro", 1}}), withEvals({{"mmlu_pro", 2}}),
                                      withEvals({{"mmlu_pro", 3}}), withEvals({{"mmlu_pro", 10}})};
  // An even count averages the middle two: 2 and 3 give 2.5, and the outlier 10 has no pull.
  EXPECT_DOUBLE_EQ(calculateMedians(four).at("mmlu_pro"), 2.5);

  calculateCategoryScores(pool);
  // gpqa 0.4, 0.6 and the median 0.5 for the third; the best of the group is exactly 1000.
  EXPECT_DOUBLE_EQ(pool[1].ScoreGeneral, 1000);
  EXPECT_NEAR(pool[0].ScoreGeneral, 1000 * 0.4 / 0.6, 1e-9);
  EXPECT_NEAR(pool[2].ScoreGeneral, 1000 * 0.5 / 0.6, 1e-9);
  for (const auto& c : pool) EXPECT_EQ(c.ScoreMath, 0) << "no aime-group benchmark: left at 0";
}

TEST(SpeedScores, SoleCandidateAndEmptyPool) {
  std::vector<CandidateModel> pool(1);
  pool[0].MedianOutputTokensPerSecond = 50;
  pool[0].MedianTimeToFirstTokenSeconds = 0.4;
  // With nothing to compare against, the only candidate lands on 500.
  CalculateSpeedScores(pool);
  EXPECT_DOUBLE_EQ(pool[0].SpeedScore, 500);
  std::vector<CandidateModel> empty;
  CalculateSpeedScores(empty);
  std::vector<CandidateModel> none(2);
  none[0].SpeedScore = 7;
  // Candidates without speed data get 0, overwriting the earlier 7.
  CalculateSpeedScores(none);
  EXPECT_EQ(none[0].SpeedScore, 0);
}

TEST(CostScores, LogScaleBetweenCheapestAndNinetyFifthPercentile) {
  std::vector<CandidateModel> pool;
  // Prices double from 1 to 16, so on a log scale 4 sits halfway: 1 scores 1000, 4 scores 500 and
  // 16 scores 0.
  for (double p : {1, 2, 4, 8, 16}) pool.push_back(priced(p));
  CalculateCostScores(pool);
  EXPECT_DOUBLE_EQ(pool[0].CostScore, 1000);
  EXPECT_NEAR(pool[2].CostScore, 500, 1e-9);
  EXPECT_DOUBLE_EQ(pool[4].CostScore, 0);

  struct Case {
    int count;
    std::vector<int> zero;  // positions (ascending price) that score 0
  };
  // With prices 1 to 20 only the dearest scores 0; adding a 21st moves the percentile price so the
  // two dearest both score 0.
  for (const Case& c : {Case{20, {19}}, Case{21, {19, 20}}}) {
    std::vector<CandidateModel> many;
    for (int i = 0; i < c.count; ++i) many.push_back(priced(1 + i));
    CalculateCostScores(many);
    for (int i = 0; i < c.count; ++i) {
      bool zero = std::find(c.zero.begin(), c.zero.end(), i) != c.zero.end();
      EXPECT_EQ(many[i].CostScore == 0, zero) << c.count << " candidates, position " << i;
    }
  }
}

TEST(CostScores, OnlyKnownFreeCandidatesScoreAsFree) {
  CandidateModel local = priced(5, "llama3:8b");
  local.IsLocal = true;
  CandidateModel shouting = priced(5, "Some FREE Model");
  CandidateModel free_id = priced(0, "Gemma");
  free_id.ModelID = "google/gemma-3-27b-it:free";
  CandidateModel unknown = priced(0, "Unpriced");  // the catalogue stores a missing price as 0
  // The local one, a name with FREE in capitals and a ":free" id all score 1000 despite prices of
  // 5 or 0.
  std::vector<CandidateModel> pool = {priced(1), priced(4), local, shouting, free_id, unknown};
  CalculateCostScores(pool);
  EXPECT_EQ(pool[2].CostScore, 1000);
  EXPECT_EQ(pool[3].CostScore, 1000);
  EXPECT_EQ(pool[4].CostScore, 1000);
  EXPECT_EQ(pool[5].CostScore, 0) << "an unknown price is not a free price";

  // With no paid candidate the unknown price still scores 0 and the local one 1000.
  std::vector<CandidateModel> no_paid = {unknown, local};
  CalculateCostScores(no_paid);
  EXPECT_EQ(no_paid[0].CostScore, 0);
  EXPECT_EQ(no_paid[1].CostScore, 1000);

  // When all paid prices are equal there is no range, and each scores the midpoint 500.
  std::vector<CandidateModel> equal = {priced(3), priced(3), unknown};
  CalculateCostScores(equal);
  EXPECT_EQ(equal[0].CostScore, 500);
  EXPECT_EQ(equal[2].CostScore, 0);
}

TEST(CategoryLookup, CategoriesAndEstimatedBenchmarkPenalties) {
  CandidateModel c;
  c.Name = "Est";
  c.ScoreGeneral = 100;
  c.ScoreCodeGen = 200;
  c.ScoreChat = 300;
  c.ScoreMath = 400;
  c.ScoreAnalysis = 500;
  // Category names match regardless of case; "coding" and creative_writing use the general score.
  EXPECT_EQ(GetCategoryScoreForModel("Code", c), 200);
  EXPECT_EQ(GetCategoryScoreForModel("code_generation", c), 200);
  EXPECT_EQ(GetCategoryScoreForModel("coding", c), 100);
  EXPECT_EQ(GetCategoryScoreForModel("CHAT", c), 300);
  EXPECT_EQ(GetCategoryScoreForModel("math", c), 400);
  EXPECT_EQ(GetCategoryScoreForModel("analysis", c), 500);
  EXPECT_EQ(GetCategoryScoreForModel("creative_writing", c), 100);

  struct Case {
    std::string source;
    double confidence;
    double factor;
    std::string line;
  };
  // A similar-model estimate is scaled by 0.85 at no confidence, 0.875 at 0.5 (logged as 12%) and
  // not at all at 0.95; a provider average by 0.8 or 0.85; verified data is untouched and prints
  // nothing.
  const std::vector<Case> cases = {
      {"estimated_similar", 0.5, 0.875,
       "[DEBUG] Model Est has estimated benchmarks (similar model), applying 12% confidence penalty\n"},
      {"estimated_similar", 0, 0.85,
       "[DEBUG] Model Est has estimated benchmarks (similar model), applying 15% confidence penalty\n"},
      {"estimated_similar", 0.95, 1,
       "[DEBUG] Model Est has estimated benchmarks (similar model, high confidence), no penalty applied\n"},
      {"estimated_provider_avg", 0.5, 0.85,
       "[DEBUG] Model Est has estimated benchmarks (provider_avg), applying 15% confidence penalty\n"},
      {"estimated_provider_avg", 0, 0.8,
       "[DEBUG] Model Est has estimated benchmarks (provider_avg), applying 20% confidence penalty\n"},
      {"verified", 0.5, 1, ""},
  };
  for (const auto& k : cases) {
    c.DataSource = k.source;
    c.EstimationConfidence = k.confidence;
    // The penalty is announced on standard output, captured here to compare the exact debug line.
    testing::internal::CaptureStdout();
    double got = GetCategoryScoreForModel("general", c);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(got, 100 * k.factor, 1e-9) << k.source << " " << k.confidence;
    EXPECT_EQ(out, k.line);
  }
}

TEST(CombinedSpeedAndCostLimit, Cases) {
  // The expected 1000/10.5 equals 1000 divided by (1000/100 + 0.5): the seconds for 1000 tokens
  // plus the first-token wait.
  EXPECT_NEAR(CalculateCombinedSpeedScore(100, 0.5), 1000 / 10.5, 1e-9);
  // No throughput with a short first-token time scores the 1000 cap, but both zero score 0.
  EXPECT_EQ(CalculateCombinedSpeedScore(0, 0.05), 1000);
  EXPECT_EQ(CalculateCombinedSpeedScore(0, 0), 0);
  EXPECT_NEAR(CalculateCombinedSpeedScore(100, 0), 1000 / 10.5, 1e-9) << "no first-token time waits 0.5 s";
  // A figure that is not a number scores lowest, never the cap.
  double nan = std::nan("");
  for (auto [s, t] : {std::pair{nan, 0.5}, {100.0, nan}, {0.0, nan}, {nan, nan}}) {
    EXPECT_EQ(CalculateCombinedSpeedScore(s, t), 0) << s << " " << t;
  }

  std::vector<CandidateModel> pool(4);
  pool[0].CostCentsPerToken = 0;
  pool[1].CostCentsPerToken = 0.001;
  pool[2].CostCentsPerToken = -1;
  pool[3].CostCentsPerToken = std::nan("");
  // A limit of 0 keeps the costs of 0 and -1 and drops 0.001 and NaN; the kept ones stay in pool
  // order.
  auto kept = FilterCandidatesByCostLimit(pool, 0);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].CostCentsPerToken, 0);
  EXPECT_EQ(kept[1].CostCentsPerToken, -1);
  EXPECT_EQ(FilterCandidatesByCostLimit(pool, 1).size(), 3u) << "a cost that is not a number is dropped";
}

}  // namespace
}  // namespace selection
