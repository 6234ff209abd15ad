#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/local_models.h"
#include "support/store_fixture.h"

namespace {

using LocalModelsTest = testsupport::StoreFixture;

TEST_F(LocalModelsTest, RegisteredLocalModels) {
  SetClock("2026-03-01T09:00:00Z");
  store::UserLocalModel m{.UserID = "ann", .ModelID = "ollama/qwen2.5:7b", .Provider = "ollama",
                          .ModelName = "qwen2.5:7b", .Endpoint = "http://localhost:11434", .QualityTier = "medium",
                          .SupportsCode = true, .LongContext = false};
  ASSERT_TRUE(store::AddUserLocalModel(S(), m));
  auto repeated = store::AddUserLocalModel(S(), m);  // same user and model id
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().Is(platform::code::kConflict));

  m.Endpoint = "http://127.0.0.1:11434";
  m.LongContext = true;
  EXPECT_EQ(store::UpdateUserLocalModel(S(), m), 1);
  auto list = store::GetUserLocalModels(S(), "ann");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Endpoint, "http://127.0.0.1:11434");
  EXPECT_TRUE((*list)[0].SupportsCode);
  EXPECT_TRUE((*list)[0].LongContext);
  EXPECT_EQ(nlohmann::json((*list)[0])["created_at"], "2026-03-01T09:00:00Z");

  ExecScript("UPDATE user_local_models SET supports_code = 2");  // only 1 is true
  EXPECT_FALSE((*store::GetUserLocalModels(S(), "ann"))[0].SupportsCode);
  ExecScript("UPDATE user_local_models SET quality_tier = NULL");
  auto unreadable = store::GetUserLocalModels(S(), "ann");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "sql: Scan error on column index 6, name \"quality_tier\": converting NULL to string is unsupported");

  // Another user's model, or one already gone, is no row: the caller tells the difference.
  EXPECT_EQ(store::DeleteUserLocalModel(S(), "bob", "ollama/qwen2.5:7b"), 0);
  EXPECT_EQ(store::UpdateUserLocalModel(S(), {.UserID = "bob", .ModelID = "ollama/qwen2.5:7b"}), 0);
  EXPECT_EQ(store::DeleteUserLocalModel(S(), "ann", "ollama/qwen2.5:7b"), 1);
  EXPECT_EQ(store::DeleteUserLocalModel(S(), "ann", "ollama/qwen2.5:7b"), 0);
  EXPECT_TRUE(store::GetUserLocalModels(S(), "ann")->empty());
}

TEST_F(LocalModelsTest, AliasesUpsertByLocalModel) {
  SetClock("2026-03-01T09:00:00Z");
  ASSERT_TRUE(store::SaveLocalModelAlias(S(), {.LocalModelID = "qwen2.5:7b", .CanonicalModelID = "qwen2-5-7b-instruct"}));
  ASSERT_TRUE(store::SaveLocalModelAlias(S(), {.LocalModelID = "llama3:8b", .CanonicalModelID = "llama-3-8b"}));
  auto first = store::GetLocalModelAlias(S(), "qwen2.5:7b");
  ASSERT_TRUE(first && *first);

  SetClock("2026-03-02T09:00:00Z");
  ASSERT_TRUE(store::SaveLocalModelAlias(
      S(), {.LocalModelID = "qwen2.5:7b", .CanonicalModelID = "qwen2-5-72b-instruct", .Notes = "bigger"}));
  auto again = store::GetLocalModelAlias(S(), "qwen2.5:7b");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->ID, (*first)->ID);
  EXPECT_EQ((*again)->CanonicalModelID, "qwen2-5-72b-instruct");
  EXPECT_EQ((*again)->Notes, "bigger");
  EXPECT_EQ(platform::FormatRFC3339UTC((*again)->CreatedAt), "2026-03-02T09:00:00Z");

  auto none = store::GetLocalModelAlias(S(), "mistral:7b");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto list = store::ListLocalModelAliases(S());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].LocalModelID, "llama3:8b");
  EXPECT_EQ((*list)[1].LocalModelID, "qwen2.5:7b");

  auto missing = store::DeleteLocalModelAlias(S(), 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "alias 42 not found");
  ASSERT_TRUE(store::DeleteLocalModelAlias(S(), (*first)->ID));
  EXPECT_FALSE(*store::GetLocalModelAlias(S(), "qwen2.5:7b"));
}

store::LocalModelPerformance run(std::string model, std::string complexity, const char* tested_at, double speed) {
  return {.ModelID = model, .ModelName = model + "-name", .Endpoint = "http://localhost:11434",
          .PromptComplexity = std::move(complexity), .PromptText = "p", .MedianOutputTokensPerSecond = speed,
          .TestIterations = 3, .TestedAt = *platform::ParseRFC3339(tested_at)};
}

TEST_F(LocalModelsTest, PerformanceRecordsNewestFirstInTrueTimeOrder) {
  // Written in the callers' local zones: 10:00+05:00 is 05:00 UTC, an hour
  // before 06:00Z, although its text sorts after it.
  for (const auto& p : {run("m1", "simple", "2026-01-01T10:00:00+05:00", 10),
                        run("m1", "simple", "2026-01-01T06:00:00Z", 20),
                        run("m1", "complex", "2026-01-01T06:00:00Z", 30),
                        run("m1", "moderate", "2026-01-01T06:00:00Z", 40),
                        run("m1", "moderate", "2026-01-01T07:00:00+01:00", 41),  // same instant as the row above
                        run("m1", "warmup", "2026-01-01T01:00:00Z", 50),
                        run("m0", "complex", "2026-01-01T01:00:00Z", 60)}) {
    ASSERT_TRUE(store::SaveLocalModelPerformance(S(), p));
  }

  auto history = store::GetLocalModelPerformance(S(), "m1");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 6u);
  EXPECT_EQ(history->back().MedianOutputTokensPerSecond, 50);
  EXPECT_EQ((*history)[4].MedianOutputTokensPerSecond, 10);  // 05:00Z, older than every 06:00Z row

  auto latest = store::GetLatestLocalModelPerformance(S());
  ASSERT_TRUE(latest);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& p : *latest) got.emplace_back(p.ModelID + "/" + p.PromptComplexity, p.MedianOutputTokensPerSecond);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"m0/complex", 60},
                                                              {"m1/warmup", 50},
                                                              {"m1/simple", 20},
                                                              {"m1/moderate", 40},
                                                              {"m1/moderate", 41},
                                                              {"m1/complex", 30}}));
  auto json = nlohmann::json((*latest)[0]);
  EXPECT_EQ(json["tested_at"], "2026-01-01T01:00:00Z");
  EXPECT_FALSE(json.contains("notes"));

  EXPECT_TRUE(store::HasLocalModelPerformance(S(), "m1"));
  EXPECT_TRUE(store::HasLocalModelPerformance(S(), "m0-name"));  // matches the name column only
  EXPECT_FALSE(store::HasLocalModelPerformance(S(), "m2"));
}

}  // namespace
