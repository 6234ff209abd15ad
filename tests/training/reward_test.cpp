#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "training/training.h"

namespace {

using training::TrainingDataPoint;

double rewardOf(const TrainingDataPoint& p) {
  return training::RewardCalculator{}.Calculate(training::dataPointToInteraction(p));
}

TEST(Reward, FormulaAndClamps) {
  struct Case {
    const char* name;
    TrainingDataPoint p;
    double want;
  };
  const std::vector<Case> cases = {
      {"quality 5, a minute read, copied", {.ResponseViewedDurationMs = 60000, .ResponseCopied = 1, .OutputQualityScore = 5},
       0.625},
      {"quality 3, three regenerations", {.RegenerationCount = 3, .OutputQualityScore = 3}, 0},
      {"quality-sensitive, three regenerations",
       {.QualitySensitivity = 0.8, .RegenerationCount = 3, .OutputQualityScore = 5}, 0.2},
      {"code review with full correctness",
       {.TaskType = "code_review", .OutputQualityScore = 5, .CodeCorrectness = 5, .EditDistance = 0.0}, 0.65},
      {"response_copied 2 is not copied", {.ResponseCopied = 2, .OutputQualityScore = 5}, 0.4},
      {"every positive signal, capped at 1",
       {.ResponseViewedDurationMs = 500000, .ResponseCopied = 1, .ResponseExported = 1, .OutputQualityScore = 5,
        .CostAcceptable = 1, .WouldPayMore = 1},
       1},
      {"cost-sensitive and cost acceptable", {.CostSensitivity = 0.9, .OutputQualityScore = 1, .CostAcceptable = 1},
       0.15},
      {"one follow-up", {.FollowUpCount = 1, .OutputQualityScore = 5}, 0.35},
      {"follow-ups capped at 0.15", {.FollowUpCount = 9, .OutputQualityScore = 5}, 0.25},
      // Bad input still gets a reward inside [0, 1].
      {"quality above 5 counts as 5", {.OutputQualityScore = 9}, 0.4},
      {"quality below 1 counts as 1", {.OutputQualityScore = -3}, 0},
      {"negative view time and counts", {.ResponseViewedDurationMs = -5000, .FollowUpCount = -4,
                                         .RegenerationCount = -2, .OutputQualityScore = 5}, 0.4},
      {"code fields of an unknown task type", {.TaskType = "poetry", .OutputQualityScore = 5, .CodeCorrectness = 5,
                                                .EditDistance = 9.0}, 0.4},
      {"code correctness far out of range", {.TaskType = "code", .OutputQualityScore = 5, .CodeCorrectness = 50}, 1},
      {"large edit distance", {.TaskType = "code", .OutputQualityScore = 5, .EditDistance = 40.0}, 0},
      {"absent optional fields of a code task", {.TaskType = "code_generation", .OutputQualityScore = 3}, 0.2},
  };
  for (const auto& c : cases) EXPECT_NEAR(rewardOf(c.p), c.want, 1e-9) << c.name;
}

TEST(Reward, FeedbackRecordJSON) {
  auto p = nlohmann::json::parse(R"({"timestamp":"2026-03-01T09:00:00.25Z","task_type":"code","model_id":"openai/gpt-4o",
      "output_quality_score":4.5,"response_copied":1,"regeneration_count":2,"code_correctness":4,"edit_distance":null,
      "unknown_key":true})")
               .get<TrainingDataPoint>();
  EXPECT_EQ(p.ModelID, "openai/gpt-4o");
  EXPECT_DOUBLE_EQ(p.OutputQualityScore, 4.5);
  EXPECT_EQ(p.ResponseCopied, 1);
  EXPECT_EQ(p.RegenerationCount, 2);
  EXPECT_EQ(p.CodeCorrectness, 4);
  EXPECT_FALSE(p.EditDistance);
  auto back = nlohmann::json(p);
  EXPECT_EQ(back["timestamp"], "2026-03-01T09:00:00.25Z");
  EXPECT_FALSE(back.contains("edit_distance"));
  EXPECT_EQ(back["code_correctness"], 4);

  for (const char* bad : {R"({"response_copied":1.5})", R"({"timestamp":"yesterday"})", R"({"model_id":3})",
                          R"({"output_quality_score":"5"})", R"([1])"}) {
    EXPECT_THROW(nlohmann::json::parse(bad).get<TrainingDataPoint>(), nlohmann::json::type_error) << bad;
  }
}

}  // namespace
