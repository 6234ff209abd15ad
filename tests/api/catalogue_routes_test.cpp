// The catalogue queries: the price catalogue's lists, the popular model from
// leaderboard files, and the validator's lists and pair check.

#include <gtest/gtest.h>

#include "api/catalogue_routes.h"
#include "api/server.h"
#include "store/model_validator.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// Tests the catalogue routes and the functions behind them: choosing a popular model from
// leaderboard rankings and the price catalogue, building candidate ids, and reading leaderboard
// files. Handler tests call each route function directly with a built request and capture stdout
// for its debug lines, without any network. row() sets output cost to four times input, and
// board() builds leaderboard entries from a name and its ranks. The validator tests load
// provider_models into the validator before querying, because the handlers read the validator's
// loaded lists.
store::Model row(std::string provider, std::string id, double in) {
  store::Model m;
  m.Provider = std::move(provider);
  m.ModelID = std::move(id);
  m.InputCostPer1M = in;
  m.OutputCostPer1M = in * 4;
  return m;
}

json board(const std::vector<std::pair<std::string, std::vector<int>>>& models) {
  json list = json::array();
  for (const auto& [name, ranks] : models) list.push_back({{"name", name}, {"rankings", ranks}});
  return list;
}

TEST(PopularModel, Forms) {
  const std::vector<store::Model> catalogue = {row("google", "gemini-3-pro-preview", 0), row("openai", "gpt-5.1", 1.25),
                                               row("openrouter", "google/gemini-2.5-pro", 1.25), row("xai", "xai/grok-4", 3)};
  struct Case {
    std::string name;
    std::optional<json> leaderboard;
    json want;
  };
  // A missing file, an empty list and entries without rankings all fall back to the same default
  // answer.
  const Case cases[] = {
      {"no file", std::nullopt, {{"model_id", "openai/gpt-4o"}, {"name", "GPT-4o"}, {"provider", "openai"}, {"source", "fallback"}}},
      {"no models", json::array(), {{"model_id", "openai/gpt-4o"}, {"name", "GPT-4o"}, {"provider", "openai"}, {"source", "fallback"}}},
      {"no rankings", board({{"gpt-5.1", {}}}),
       {{"model_id", "openai/gpt-4o"}, {"name", "GPT-4o"}, {"provider", "openai"}, {"source", "fallback"}}},
      // The best name has only a zero price: the next one matches, its case kept.
      {"zero price skipped", board({{"Gemini-3-Pro-Preview", {1, 1}}, {"GPT-5.1", {1, 2, 2}}, {"nothing", {9}}}),
       {{"model_id", "gpt-5.1"}, {"name", "GPT-5.1"}, {"provider", "openai"}, {"input_cost_per_1m", 1.25},
        {"output_cost_per_1m", 5.0}, {"avg_rank", 1.67}, {"source", "lmarena"}}},
      {"gemini under google/", board({{"gemini-2.5-pro", {1, 2}}}),
       {{"model_id", "google/gemini-2.5-pro"}, {"name", "gemini-2.5-pro"}, {"provider", "openrouter"},
        {"input_cost_per_1m", 1.25}, {"output_cost_per_1m", 5.0}, {"avg_rank", 1.5}, {"source", "lmarena"}}},
      {"grok", board({{"grok-4", {3}}}),
       {{"model_id", "xai/grok-4"}, {"name", "grok-4"}, {"provider", "xai"}, {"input_cost_per_1m", 3.0},
        {"output_cost_per_1m", 12.0}, {"avg_rank", 3.0}, {"source", "lmarena"}}},
      {"unmatched", board({{"Mystery-1", {2}}, {"mystery-2", {1, 2}}}),
       {{"model_id", "mystery-2"}, {"name", "mystery-2"}, {"provider", ""}, {"avg_rank", 1.5}, {"source", "lmarena_unmatched"}}},
  };
  // popularModel's result converts to json and must equal the expected object exactly, key for
  // key.
  for (const Case& c : cases) EXPECT_EQ(json(api::popularModel(c.leaderboard, catalogue)), c.want) << c.name;

  // Only the best twenty are tried: the 21st would have matched.
  std::vector<std::pair<std::string, std::vector<int>>> many;
  // Twenty unknown names take ranks 1 to 20, and the matchable name comes 21st.
  for (int i = 1; i <= 20; ++i) many.push_back({"unknown-" + std::to_string(i), {i}});
  many.push_back({"gpt-5.1", {21}});
  EXPECT_EQ(api::popularModel(board(many), catalogue)["source"], "lmarena_unmatched");
  EXPECT_EQ(api::popularModel(board(many), catalogue)["name"], "unknown-1");
}

TEST(PopularModel, CandidateIDs) {
  // The name is lowercased. A known leading provider word is then offered both with a slash after
  // it and removed.
  EXPECT_EQ(api::leaderboardCandidateIDs("Google-Gemma-3"),
            (std::vector<std::string>{"google-gemma-3", "google/-gemma-3", "-gemma-3"}));
  EXPECT_EQ(api::leaderboardCandidateIDs("google"), (std::vector<std::string>{"google"}));
  EXPECT_EQ(api::leaderboardCandidateIDs("gemini-2.5-pro"),
            (std::vector<std::string>{"gemini-2.5-pro", "google/gemini-2.5-pro"}));
  // A bare model family name gains a provider prefix as a second candidate.
  EXPECT_EQ(api::leaderboardCandidateIDs("o3-pro"), (std::vector<std::string>{"o3-pro", "openai/o3-pro"}));
}

TEST(PopularModel, LeaderboardFiles) {
  testsupport::TempDir dir;
  std::string broken = (dir / "broken.json").string(), good = (dir / "good.json").string(),
              empty = (dir / "empty.json").string();
  testsupport::WriteFile(dir / "broken.json", "{\"models\": [");
  testsupport::WriteFile(dir / "good.json", R"({"scraped_at":"2025-11-30","models":[{"name":"gpt-5.1","rankings":[1]}]})");
  testsupport::WriteFile(dir / "empty.json", R"({"models":[]})");
  // Files are tried in order. Broken or missing ones are skipped and the next readable one is
  // used.
  EXPECT_EQ(api::readLeaderboard({broken, good})->size(), 1u);
  EXPECT_EQ(api::readLeaderboard({(dir / "missing.json").string(), good})->size(), 1u);
  EXPECT_TRUE(api::readLeaderboard({empty, good})->empty());  // usable but empty: the second is not read
  // If no file can be read, the result is empty, not an empty list.
  EXPECT_FALSE(api::readLeaderboard({broken}).has_value());
}

class CatalogueRoutes : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    server_ = api::NewServer(nullptr, nullptr, nullptr, store_);
  }
  void TearDown() override {
    server_.reset();  // its background tasks end before the store closes
    StoreFixture::TearDown();
  }
  // Builds a GET with the raw query, runs the handler on it, keeps its stdout in output_, checks
  // the status, and parses the body as JSON.
  json get(void (*handler)(api::Server&, httpserver::RequestContext&), const std::string& query, int status = 200) {
    httpserver::IncomingRequest in;
    in.method = "GET";
    in.raw_query = query;
    httpserver::RequestContext c(std::move(in), platform::Context::Background());
    testing::internal::CaptureStdout();
    handler(*server_, c);
    output_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.StatusCode(), status) << c.ResponseBody();
    return json::parse(c.ResponseBody());
  }
  std::shared_ptr<api::Server> server_;
  std::string output_;
};

TEST_F(CatalogueRoutes, PriceCatalogueLists) {
  // With an empty table both lists are null.
  EXPECT_EQ(get(api::handleListModelProviders, ""), json({{"providers", nullptr}}));
  EXPECT_EQ(get(api::handleListModels, ""), json({{"providers", nullptr}, {"models", nullptr}}));
  Exec("INSERT INTO models (provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, output_cost_per_1m, "
       "max_context_tokens, knowledge_cutoff, supports_vision, rank_score, median_output_tokens_per_second, "
       "median_time_to_first_token_seconds) VALUES ('openai', 'gpt-4o', 0, 2.5, 10, 128000, '', 0, 0, 0, 0), "
       "('google', 'gemini-2.5-pro', 0, 1.25, 10, 1000000, '', 0, 0, 0, 0)");
  // An empty provider= value is treated as no filter.
  json all = get(api::handleListModels, "provider=");
  EXPECT_EQ(all["providers"], json({"google", "openai"}));
  EXPECT_EQ(all["models"].size(), 2u);
  EXPECT_NE(output_.find("[DEBUG] Calling GetAllModels()\n"), std::string::npos) << output_;
  json one = get(api::handleListModels, "provider=openai");
  ASSERT_EQ(one["models"].size(), 1u);
  EXPECT_EQ(one["models"][0]["model_id"], "gpt-4o");
  // Filtering narrows only the models. The provider list still names both.
  EXPECT_EQ(one["providers"].size(), 2u);
  // The debug lines must come in this exact order and form, each on its own line.
  EXPECT_NE(output_.find("[DEBUG] Got 1 models\n[DEBUG] Got 2 providers\n[DEBUG] Response sent\n"), std::string::npos)
      << output_;
}

TEST_F(CatalogueRoutes, ValidatorLists) {
  Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o'), ('openai', 'gpt-4o-mini')");
  // The validator answers from what it loaded, so rows inserted into the table are invisible until
  // this reload.
  ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
  // The provider lookup ignores case but echoes the name as given.
  json mixed = get(api::handleListValidModels, "provider=OpenAI");
  EXPECT_EQ(mixed["provider"], "OpenAI");
  EXPECT_EQ(mixed["count"], 2);
  json unknown = get(api::handleListValidModels, "provider=nobody", 404);
  EXPECT_EQ(unknown["error"], "provider 'nobody' not found");
  EXPECT_EQ(unknown["available_providers"], json({"openai"}));
  json all = get(api::handleListValidModels, "");
  EXPECT_EQ(all["stats"]["total_models"], 2);
  EXPECT_EQ(all["providers"]["openai"].size(), 2u);

  EXPECT_EQ(get(api::handleValidateModel, "provider=openai", 400),
            json({{"error", "both 'provider' and 'model' query parameters are required"}}));
  EXPECT_EQ(get(api::handleValidateModel, "provider=openai&model=gpt-4o"),
            json({{"provider", "openai"}, {"model", "gpt-4o"}, {"is_valid", true}}));
  // Model names are matched with case: the wrong case is invalid but gets a suggestion and the
  // provider's valid list.
  json wrongCase = get(api::handleValidateModel, "provider=openai&model=GPT-4o");
  EXPECT_EQ(wrongCase["is_valid"], false);
  EXPECT_FALSE(wrongCase["suggestion"].get<std::string>().empty()) << wrongCase;
  EXPECT_EQ(wrongCase["valid_models"].size(), 2u);
  // An unknown provider has no valid list at all, so valid_models is null.
  EXPECT_EQ(get(api::handleValidateModel, "provider=nobody&model=x")["valid_models"], nullptr);
}

}  // namespace
