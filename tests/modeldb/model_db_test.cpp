#include "modeldb/model_db.h"

#include <gtest/gtest.h>

#include <cmath>

#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using modeldb::ModelDatabase;
using modeldb::ModelPrice;

ModelPrice price(std::string provider, std::string id, double in, double out, double rank = 0) {
  ModelPrice m;
  m.Provider = std::move(provider);
  m.ModelID = std::move(id);
  m.InputCostPer1M = in;
  m.OutputCostPer1M = out;
  m.RankScore = rank;
  return m;
}

ModelDatabase database(std::vector<ModelPrice> models) {
  ModelDatabase db;
  db.TotalModels = static_cast<int64_t>(models.size());
  db.SetModels(std::move(models));
  return db;
}

std::vector<std::string> ids(const std::vector<ModelPrice>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.Provider + "/" + m.ModelID);
  return out;
}

TEST(ModelPriceDecoding, LenientEntries) {
  struct Case {
    std::string name, json;
    std::string want_id;
    double want_input;
    int64_t want_context;
  } cases[] = {
      {"model key", R"({"provider": "openai", "model": "gpt-4o", "input_cost_per_1m": 2.5})", "gpt-4o", 2.5, 0},
      {"empty model_id falls through", R"({"model_id": "", "model": "m", "id": "i"})", "m", 0, 0},
      {"slug last", R"({"model_id": 5, "slug": "s", "max_context_tokens": 8192.7})", "s", 0, 8192},
      {"price as text reads 0", R"({"id": "x", "input_cost_per_1m": "2.5"})", "x", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelPrice m;
    ASSERT_TRUE(m.UnmarshalJSON(c.json).has_value());
    EXPECT_EQ(m.ModelID, c.want_id);
    EXPECT_EQ(m.InputCostPer1M, c.want_input);
    EXPECT_EQ(m.MaxContextTokens, c.want_context);
  }
  ModelPrice m;
  EXPECT_FALSE(m.UnmarshalJSON("[1]").has_value());
  EXPECT_FALSE(m.UnmarshalJSON("{").has_value());
}

TEST(ModelDatabaseQueries, LookupsByProviderAndModel) {
  auto db = database({price("OpenAI", "gpt-4o", 2.5, 10), price("openai", "o3", 2, 8), price("groq", "llama", 0.1, 0.1),
                      price("openai", "o3", 9, 9)});
  ASSERT_NE(db.GetModel("openai", "o3"), nullptr);
  EXPECT_EQ(db.GetModel("openai", "o3")->InputCostPer1M, 2);  // the first in list order
  EXPECT_EQ(db.GetModel("openai", "gpt-4o"), nullptr);         // exact case
  EXPECT_EQ(ids(db.GetModelsByProvider("OPENAI")), (std::vector<std::string>{"OpenAI/gpt-4o", "openai/o3", "openai/o3"}));
  EXPECT_EQ(db.GetProviders(), (std::vector<std::string>{"OpenAI", "openai", "groq"}));

  // Replaced, even by a list of the same size, the look-ups and the price range see the new entries only.
  const std::vector<ModelPrice> replacement = {price("mistral", "a", 1, 1), price("openai", "a", 0.1, 0.1),
                                                price("groq", "llama", 0.1, 0.1), price("mistral", "small", 1, 1)};
  db.SetModels(replacement);
  const auto costNorm = [](const ModelDatabase& d) {
    return d.ComputeCompositeScore(price("x", "y", 1, 1), "", 0, {}).Breakdown.at("cost_score_norm");
  };
  EXPECT_EQ(costNorm(db), costNorm(database(replacement)));
  ASSERT_NE(db.GetModel("openai", "a"), nullptr);
  EXPECT_EQ(db.GetModel("openai", "a")->Provider, "openai");
  EXPECT_EQ(db.GetModel("openai", "o3"), nullptr);
  EXPECT_EQ(db.GetModelsByProvider("Mistral").size(), 2u);

  EXPECT_EQ(ids(db.GetCheapestModels(2)), (std::vector<std::string>{"openai/a", "groq/llama"}));
  EXPECT_EQ(database({price("a", "x", 1, 1), price("b", "y", 1, 1)}).GetCheapestModels(3).size(), 2u);
  EXPECT_TRUE(db.GetCheapestModels(-1).empty());
  EXPECT_FALSE(db.GetFreeTier("openai", "o3").has_value());
  EXPECT_TRUE(db.GetFreeModels().empty());
  EXPECT_FALSE(db.GetModel("openai", "a")->IsFree(db));
  EXPECT_DOUBLE_EQ(price("a", "b", 2.5, 10).CalculateCostPer1K(), 0.00625);
}

TEST(ModelDatabaseQueries, Staleness) {
  ModelDatabase db;
  auto t0 = std::chrono::system_clock::now();
  db.ScrapedAt = t0;
  platform::SetClockForTesting([&] { return t0 + std::chrono::seconds(1); });
  EXPECT_TRUE(db.IsStale(std::chrono::nanoseconds(0)));
  EXPECT_FALSE(db.IsStale(std::chrono::hours(1)));
  platform::SetClockForTesting({});
}

TEST(CompositeScore, Cases) {
  auto priced = database({price("a", "cheap", 1, 1), price("a", "dear", 10, 10, 0.9), price("a", "free", 0, 0)});
  auto all_free = database({price("a", "x", 0, 0), price("a", "y", 0, 0)});
  auto one_price = database({price("a", "only", 3, 3), price("a", "free", 0, 0)});
  modeldb::ScoringConfig balanced{0, "balanced", std::nullopt};
  modeldb::ScoringConfig cost{0, "cost_priority", std::nullopt};
  modeldb::ScoringConfig quality{0, "quality_priority", std::nullopt};
  modeldb::ScoringConfig arena{1.0, "cost_priority", std::map<std::string, modeldb::ArenaWeights>{{"code", {1, 0, 0}}}};

  struct Case {
    std::string name;
    const ModelDatabase* db;
    ModelPrice entry;
    modeldb::ScoringConfig config;
    std::string arena;
    double want;
  } cases[] = {
      {"cost priority at the minimum, no rank", &priced, price("a", "cheap", 1, 1), cost, "", 0.85},
      {"cost priority at the maximum with rank", &priced, price("a", "dear", 10, 10, 0.9), cost, "", 0.27},
      {"quality priority, free model", &priced, price("a", "free", 0, 0), quality, "", 0.75},
      {"balanced stays within half", &priced, price("a", "cheap", 1, 1), balanced, "", 0.375},
      {"all free", &all_free, price("a", "x", 0, 0), balanced, "", 0.375},
      {"arena weights ignore price and rank", &priced, price("a", "dear", 10, 10, 0.9), arena, "code", 0.5},
      {"arena not listed falls back to the mode", &priced, price("a", "cheap", 1, 1), arena, "chat", 0.85},
      // A single price gives an empty range: the model still gets a defined score.
      {"one price only", &one_price, price("a", "only", 3, 3), cost, "", 0.85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.db->ComputeCompositeScore(c.entry, c.arena, 1000, c.config);
    EXPECT_NEAR(s.Score, c.want, 1e-12);
    EXPECT_FALSE(std::isnan(s.Breakdown.at("cost_score_norm")));
    EXPECT_EQ(s.Breakdown.at("composite"), s.Score);
  }

  auto s = all_free.ComputeCompositeScore(price("a", "x", 0, 0), "", 0, balanced);
  EXPECT_EQ(s.Breakdown.at("cost_score_norm"), 0);
  auto shared = priced.ComputeCompositeScore(price("a", "cheap", 1, 1), "code", 0, arena);
  EXPECT_EQ(shared.Breakdown.at("w_behavior"), 0.75);  // a share of 1.0 is replaced by 0.75
  EXPECT_EQ(shared.Breakdown.at("w_complexity"), 0.25);
}

TEST(LeaderboardMerge, ExactAndLooseNames) {
  auto db = database({price("openai", "gpt-4o", 1, 1), price("anthropic", "claude-3.5-sonnet", 1, 1),
                      price("x", "unranked-model", 1, 1), price("meta", "llama", 1, 1)});
  modeldb::LMArenaLeaderboard board;
  board.Arenas = {"text", "code"};
  board.Models = {{"GPT-4o", {1, 2}}, {"Claude 3.5 Sonnet (20241022)", {3, 1}}, {"other", {2}}};
  db.MergeLMArena(board);
  EXPECT_EQ(db.Models()[0].RankScore, 1.0);
  EXPECT_EQ(db.Models()[0].ArenaNames, (std::vector<std::string>{"text", "code"}));
  EXPECT_EQ(db.Models()[1].RankScore, 0.0);  // "claude 3 5 sonnet" is contained in the longer name, rank 3 of 3
  EXPECT_EQ(db.Models()[1].Rankings, (std::vector<int64_t>{3, 1}));
  EXPECT_TRUE(db.Models()[2].Rankings.empty());
  EXPECT_EQ(modeldb::normalizeName("provider:Claude-3.5  Sonnet!"), "claude 3 5 sonnet");
}

class LoadTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testsupport::ScopedEnv app{"APPDATA", std::nullopt};
  testsupport::ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "modeldb-test-key"};
};

TEST_F(LoadTest, SnapshotOfTheModelsTable) {
  EXPECT_EQ(modeldb::LoadFromDB(nullptr).error().message(), "database connection is nil");
  testing::internal::CaptureStdout();
  auto s = store::NewStore();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.has_value());
  {
    auto c = (*s)->DB().Acquire();
    ASSERT_TRUE(c->ExecScript(
        "INSERT INTO models (provider, model_id, input_cost_per_1m, output_cost_per_1m, supports_vision, "
        "max_context_tokens) VALUES ('openai', 'o3', 2, 8, 2, 200000), ('groq', 'llama', NULL, NULL, NULL, NULL)"));
  }
  platform::SetClockForTesting([] { return platform::SysTime(std::chrono::seconds(1700000000)); });
  auto db = modeldb::LoadFromDB(&(*s)->DB());
  platform::SetClockForTesting({});
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->TotalModels, 2);
  EXPECT_EQ(ids((*db)->Models()), (std::vector<std::string>{"groq/llama", "openai/o3"}));
  EXPECT_EQ((*db)->ScrapedAt, platform::SysTime(std::chrono::seconds(1700000000)));
  const ModelPrice* o3 = (*db)->GetModel("openai", "o3");
  ASSERT_NE(o3, nullptr);
  EXPECT_TRUE(o3->SupportsVision);
  EXPECT_EQ(o3->MaxContextTokens, 200000);
  EXPECT_EQ((*db)->GetModel("groq", "llama")->InputCostPer1M, 0);
  (void)(*s)->Close();
}

}  // namespace
