#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "support/store_fixture.h"
#include "training/training.h"

namespace {

using training::TrainingDataPoint;

// Reward 1: every positive signal.
TrainingDataPoint best(std::string model, std::string task = "code") {
  return {.TaskType = std::move(task), .ModelID = std::move(model), .ResponseViewedDurationMs = 120000,
          .ResponseCopied = 1, .ResponseExported = 1, .OutputQualityScore = 5, .CostAcceptable = 1, .WouldPayMore = 1};
}
// Reward 0.
TrainingDataPoint worst(std::string model, std::string task = "code") {
  return {.TaskType = std::move(task), .ModelID = std::move(model), .OutputQualityScore = 1};
}

class TrainerTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    SetClock("2026-03-01T09:00:00Z", std::chrono::milliseconds(250));
  }
  std::shared_ptr<store::Database> Handle() { return {store_, &store_->DB()}; }
  std::shared_ptr<training::LocalTrainer> Trainer() { return training::NewLocalTrainer(Handle()); }
};

TEST_F(TrainerTest, AffinityAndTaskScoresFollowTheRewards) {
  auto t = Trainer();
  auto first = t->Train("ann", {best("openai/gpt-4o")});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(One("SELECT affinity_score, interaction_count, avg_reward FROM user_model_affinities"), "0.55|1|1.0");

  auto affinities = t->GetUserAffinities("ann");
  ASSERT_TRUE(affinities);
  ASSERT_EQ(affinities->size(), 1u);
  EXPECT_DOUBLE_EQ((*affinities)[0].AffinityScore, 0.55);

  ASSERT_TRUE(t->Train("ann", std::vector<TrainingDataPoint>(9, best("openai/gpt-4o"))));
  EXPECT_EQ(One("SELECT affinity_score, interaction_count FROM user_model_affinities"), "1.0|10");

  // Task score: 1 first, then 0.9 × 1 + 0.1 × 0 after a reward of 0.
  auto r = t->Train("bob", {worst("openai/gpt-4o")});
  ASSERT_TRUE(r);
  const auto& perf = r->Recommendations->Performance.at("openai/gpt-4o");
  EXPECT_DOUBLE_EQ(perf.TaskScores.at("code"), 0.9);
  EXPECT_EQ(perf.TotalUses, 11);
  EXPECT_NEAR(perf.AvgReward, 10.0 / 11, 1e-12);
  EXPECT_EQ(One("SELECT task_scores, total_uses FROM model_performance_cache"), R"({"code":0.9}|11)");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM training_rewards WHERE user_id = 'bob' AND reward_score = 0"), "1");

  // A restarted trainer reloads the summary.
  auto again = Trainer()->GenerateRecommendations("bob");
  EXPECT_DOUBLE_EQ(again.Performance.at("openai/gpt-4o").TaskScores.at("code"), 0.9);
  EXPECT_EQ(again.Performance.at("openai/gpt-4o").TotalUses, 11);
}

TEST_F(TrainerTest, RecordsAndResultsAsJSON) {
  auto t = Trainer();
  auto r = t->Train("ann", {best("a/one"), best("a/one", "math"), worst("b/two")});
  ASSERT_TRUE(r);
  auto j = nlohmann::json(*r);
  EXPECT_EQ(j["job_id"], "1");
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["data_points"], 3);
  EXPECT_EQ(j["models_updated"], 2);
  EXPECT_TRUE(j["duration_ms"].is_number_integer());
  const auto& file = j["recommendations"];
  EXPECT_EQ(file["version"], "2.0.0-local");
  EXPECT_EQ(file["user_id"], "ann");
  EXPECT_EQ(file["generated_at"], "2026-03-01T09:00:00.25Z");
  EXPECT_EQ(file["model_performance"]["a/one"]["last_updated"], "2026-03-01T09:00:00.25Z");
  EXPECT_EQ(file["model_performance"]["a/one"]["task_scores"], (nlohmann::json{{"code", 1.0}, {"math", 1.0}}));
  EXPECT_EQ(file["similarity_matrix"]["a/one"]["b/two"], 0);  // b/two's only score is 0
  const auto& rec = file["recommendations"]["code_low_cost"];
  EXPECT_EQ(rec["task_type"], "code");
  EXPECT_EQ(rec["complexity"], "low");
  EXPECT_EQ(rec["preference"], "cost");
  EXPECT_EQ(rec["ranked_models"], (nlohmann::json{"a/one", "b/two"}));
  // Task score plus 0.2 × (affinity − 0.5); b/two's zero task score falls back to its average reward 0.
  EXPECT_NEAR(rec["scores"][0].get<double>(), 1.0 + 0.2 * (0.6 - 0.5), 1e-12);
  EXPECT_NEAR(rec["scores"][1].get<double>(), 0.0 + 0.2 * (0.45 - 0.5), 1e-12);
  EXPECT_EQ(rec["confidence"], (nlohmann::json{0.1, 0.05}));
  // The cached file is the returned one.
  EXPECT_EQ(nlohmann::json::parse(Scalar("SELECT recommendations_json FROM recommendations_cache WHERE user_id = 'ann'")),
            file);

  auto affinities = t->GetUserAffinities("ann");
  ASSERT_TRUE(affinities);
  ASSERT_EQ(affinities->size(), 2u);
  auto top = nlohmann::json((*affinities)[0]);
  EXPECT_NEAR(top["affinity_score"].get<double>(), 0.6, 1e-12);
  top.erase("affinity_score");
  EXPECT_EQ(top, (nlohmann::json{{"user_id", "ann"}, {"model_id", "a/one"}, {"interaction_count", 2}, {"avg_reward", 1.0}}));
  EXPECT_EQ((*affinities)[1].ModelID, "b/two");
}

TEST_F(TrainerTest, Similarity) {
  EXPECT_EQ(training::cosineSimilarity({{"code", 1}}, {{"math", 1}}), 0);
  EXPECT_EQ(training::cosineSimilarity({}, {{"math", 1}}), 0);
  EXPECT_NEAR(training::cosineSimilarity({{"code", 1}, {"math", 1}}, {{"code", 2}}), 1 / std::sqrt(2.0), 1e-12);

  // A model whose stored table is empty: 0 to every other model, 1 to itself.
  Trainer();
  Exec("INSERT INTO model_performance_cache (model_id, task_scores, total_uses, avg_reward, updated_at) "
       "VALUES ('x/empty', '{}', 3, 0.5, 'not a time')");
  auto t = Trainer();
  auto r = t->Train("ann", {best("a/code"), best("b/math", "math"), best("c/code")});
  ASSERT_TRUE(r);
  const auto& m = r->Recommendations->Similarity;
  EXPECT_EQ(m.at("x/empty").at("x/empty"), 1);
  EXPECT_EQ(m.at("x/empty").at("a/code"), 0);
  EXPECT_EQ(m.at("a/code").at("b/math"), 0);
  EXPECT_EQ(m.at("a/code").at("c/code"), 1);
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(nlohmann::json(r->Recommendations->Performance.at("x/empty"))["last_updated"], "0001-01-01T00:00:00Z");
}

TEST_F(TrainerTest, RecommendationContexts) {
  Trainer();
  // Eleven uses earn the "high" factor, ten do not; seven models, five listed.
  for (auto [id, uses] : std::vector<std::pair<std::string, int>>{
           {"m/eleven", 11}, {"m/ten", 10}, {"m/c", 1}, {"m/d", 1}, {"m/e", 1}, {"m/f", 1}, {"m/g", 1}}) {
    Exec("INSERT INTO model_performance_cache (model_id, task_scores, total_uses, avg_reward, updated_at) "
         "VALUES (?, '{\"code\":0.5}', ?, 0.4, '2026-01-01T00:00:00Z')",
         id, uses);
  }
  auto file = Trainer()->GenerateRecommendations("nobody");
  ASSERT_EQ(file.Recommendations.size(), 72u);
  for (const auto& [key, rec] : file.Recommendations) {
    EXPECT_LE(rec.RankedModels.size(), 5u) << key;
    EXPECT_EQ(rec.Scores.size(), rec.RankedModels.size()) << key;
    EXPECT_EQ(rec.Confidence.size(), rec.RankedModels.size()) << key;
    EXPECT_EQ(key, rec.TaskType + "_" + rec.Complexity + "_" + rec.Preference);
  }
  for (const char* task : {"code", "math", "analysis", "creative", "factual", "chat"}) {
    for (const char* level : {"low", "medium", "high"}) {
      auto quality = file.Recommendations.at(fmt::format("{}_{}_quality", task, level));
      for (const char* pref : {"speed", "cost", "balanced"}) {
        auto other = file.Recommendations.at(fmt::format("{}_{}_{}", task, level, pref));
        EXPECT_EQ(other.RankedModels, quality.RankedModels);
        EXPECT_EQ(other.Scores, quality.Scores);
      }
    }
  }
  const auto& high = file.Recommendations.at("code_high_speed");
  EXPECT_EQ(high.RankedModels[0], "m/eleven");
  EXPECT_DOUBLE_EQ(high.Scores[0], 0.55);
  EXPECT_DOUBLE_EQ(high.Scores[1], 0.5);
  EXPECT_DOUBLE_EQ(high.Confidence[0], 0.55);
  EXPECT_DOUBLE_EQ(file.Recommendations.at("code_medium_speed").Scores[0], 0.5);
  // Without a task score the average reward stands in.
  EXPECT_DOUBLE_EQ(file.Recommendations.at("math_low_cost").Scores[0], 0.4);
}

TEST_F(TrainerTest, JobStatus) {
  auto t = Trainer();
  EXPECT_TRUE(IsNotFound(t->GetLatestTrainingStatus("ann")));
  ASSERT_TRUE(t->Train("ann", {best("a/one")}));
  ASSERT_TRUE(t->Train("ann", {best("a/one"), best("b/two")}));

  auto s = t->GetTrainingStatus("1");
  ASSERT_TRUE(s);
  EXPECT_EQ(nlohmann::json(*s), (nlohmann::json{{"job_id", "1"},
                                                {"status", "completed"},
                                                {"data_points", 1},
                                                {"models_updated", 1},
                                                {"started_at", "2026-03-01T09:00:00Z"},
                                                {"completed_at", "2026-03-01T09:00:00Z"}}));
  auto latest = t->GetLatestTrainingStatus("ann");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->JobID, "2");
  EXPECT_EQ(nlohmann::json(*latest)["user_id"], "ann");
  EXPECT_EQ(latest->ModelsUpdated, 2);

  for (const char* id : {"3", "abc", "", "-1"}) {
    auto missing = t->GetTrainingStatus(id);
    EXPECT_TRUE(IsNotFound(missing)) << id;
    EXPECT_EQ(ErrorOf(missing), "sql: no rows in result set");
  }
}

TEST_F(TrainerTest, RunsThatStoreNothingFail) {
  auto t = Trainer();
  ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON training_rewards BEGIN SELECT RAISE(ABORT, 'rewards refused'); END");
  auto r = t->Train("ann", {best("a/one"), worst("b/two")});
  ASSERT_FALSE(r);
  const std::string want = "2 of 2 records not stored: failed to store reward: rewards refused";
  EXPECT_EQ(r.error().message(), want);
  EXPECT_EQ(One("SELECT status, data_points, models_updated, error_message, completed_at IS NOT NULL FROM training_jobs"),
            "failed|2|0|" + want + "|1");
  EXPECT_EQ(nlohmann::json(*t->GetTrainingStatus("1"))["error"], want);
  // Nothing reached the tables or the trainer's memory.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM model_performance_cache"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_model_affinities"), "0");
  EXPECT_TRUE(t->GenerateRecommendations("ann").Performance.empty());

  // An empty run learns nothing but fails nothing either.
  auto empty = t->Train("ann", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ModelsUpdated, 0);
}

TEST_F(TrainerTest, AFailingRecordIsRolledBackAloneAndCounted) {
  struct Case {
    const char* name;
    const char* trigger;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"reward refused", "BEFORE INSERT ON training_rewards WHEN NEW.model_id = 'bad/model'",
            "failed to store reward: bad model"},
           {"summary refused", "BEFORE INSERT ON model_performance_cache WHEN NEW.model_id = 'bad/model'",
            "failed to update model performance: bad model"},
           {"affinity refused", "BEFORE INSERT ON user_model_affinities WHEN NEW.model_id = 'bad/model'",
            "failed to update user affinity: bad model"},
       }) {
    SCOPED_TRACE(c.name);
    ExecScript("DROP TABLE IF EXISTS training_rewards; DROP TABLE IF EXISTS model_performance_cache; "
               "DROP TABLE IF EXISTS user_model_affinities; DROP TABLE IF EXISTS training_jobs");
    auto t = Trainer();
    ExecScript(fmt::format("CREATE TRIGGER refuse {} BEGIN SELECT RAISE(ABORT, 'bad model'); END", c.trigger));
    auto r = t->Train("ann", {best("a/one"), best("bad/model"), worst("b/two"), best("bad/model")});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ModelsUpdated, 2);
    EXPECT_EQ(r->Recommendations->Performance.count("bad/model"), 0u);
    EXPECT_EQ(One("SELECT status, models_updated, error_message FROM training_jobs"),
              "completed|2|2 of 4 records not stored: " + c.error);
    EXPECT_EQ(Rows("SELECT model_id FROM training_rewards ORDER BY id"), (std::vector<std::string>{"a/one", "b/two"}));
    EXPECT_EQ(Rows("SELECT model_id FROM model_performance_cache ORDER BY model_id"),
              (std::vector<std::string>{"a/one", "b/two"}));
    EXPECT_EQ(Rows("SELECT model_id FROM user_model_affinities ORDER BY model_id"),
              (std::vector<std::string>{"a/one", "b/two"}));
  }
}

TEST_F(TrainerTest, ARollbackOfTheWholeTransactionFailsEveryRecord) {
  auto t = Trainer();
  ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON training_rewards WHEN NEW.model_id = 'bad/model' "
             "BEGIN SELECT RAISE(ROLLBACK, 'gone'); END");
  auto r = t->Train("ann", {best("a/one"), best("bad/model"), best("b/two")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "3 of 3 records not stored: failed to store reward: gone");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM training_rewards"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM model_performance_cache"), "0");
  EXPECT_TRUE(t->GenerateRecommendations("ann").Performance.empty());
  EXPECT_EQ(Scalar("SELECT status FROM training_jobs"), "failed");
}

TEST_F(TrainerTest, TablesThatCouldNotBeCreatedFailTheirReads) {
  // An old table without the user column stops the creation at its index.
  ExecScript("CREATE TABLE training_rewards (x)");
  auto t = Trainer();
  EXPECT_EQ(ErrorOf(t->GetUserAffinities("ann")), "no such table: user_model_affinities");
  EXPECT_EQ(ErrorOf(t->GetTrainingStatus("1")), "no such table: training_jobs");
  EXPECT_EQ(ErrorOf(t->GetLatestTrainingStatus("ann")), "no such table: training_jobs");
  EXPECT_EQ(ErrorOf(t->Train("ann", {best("a/one")})), "failed to create job: no such table: training_jobs");
  EXPECT_EQ(t->GenerateRecommendations("ann").Recommendations.size(), 72u);
}

TEST_F(TrainerTest, ASecondStartChangesNoSchema) {
  Trainer();
  auto schema = Rows("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  for (const char* name : {"training_rewards", "idx_rewards_user", "idx_rewards_model", "model_performance_cache",
                           "user_model_affinities", "recommendations_cache", "training_jobs"}) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", name), "1") << name;
  }
  Trainer();
  EXPECT_EQ(Rows("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"), schema);
}

}  // namespace
