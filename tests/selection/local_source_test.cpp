/*
 * Tests how a candidate pool gathers local models from Ollama and llama.cpp, and validated custom
 * endpoints of a user. PoolFixture supplies the store, the test runtimes (ollama_ answers the ps
 * listing, generate_ the generate endpoint) and helpers such as Seed, Pool, Printed and Rows. Each
 * test sets what the runtimes report, builds a pool, then checks the candidates, the debug output
 * and the rows written to the store. A local model seen for the first time gets a quick latency
 * test, whose stored result suppresses later tests. A failed or cancelled test stores nothing, so
 * the model runs on default metrics and is tested again on the next pool.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "pool_fixture.h"
#include "store/custom_models.h"
#include "store/local_models.h"
#include "store/local_quality.h"
#include "store/provider_catalogue.h"
#include "store/tool_calling.h"
#include "support/fake_llamacpp.h"

namespace selection {
namespace {

using testsupport::FakeGenerate;

// Mimics the table printed by "ollama ps": a header and one row per name, with only the NAME
// column varying.
std::string psTable(const std::vector<std::string>& names) {
  std::string out = "NAME    ID              SIZE      PROCESSOR    UNTIL\n";
  for (const auto& n : names) out += n + "    365c0bd3c000    4.7 GB    100% GPU     4 minutes from now\n";
  return out;
}

class LocalSourceTest : public PoolFixture {
 protected:
  // Every test starts from three benchmark rows, two of which carry names close to the local
  // models used below.
  void SetUp() override {
    PoolFixture::SetUp();
    Seed(json::array({benchRow("gpt-5.1", "openai", 70), benchRow("llama-3.1-8b", "meta", 40),
                      benchRow("qwen2.5-7b", "alibaba", 38)}),
         {{"openai", "gpt-5.1"}});
  }

  // The local candidates of an anonymous pool without keys.
  std::vector<CandidateModel> Locals(const platform::Context& ctx = platform::Context::Background()) {
    // Builds the pool for the empty user and keeps only candidates whose Provider is "Local". A
    // failed pool fails the test and yields an empty list.
    auto pool = Pool("", ctx);
    EXPECT_TRUE(pool.has_value()) << (pool ? "" : pool.error().message());
    std::vector<CandidateModel> out;
    if (pool) {
      for (const auto& c : *pool) {
        if (c.Provider == "Local") out.push_back(c);
      }
    }
    return out;
  }
  std::string PerfRows() {
    // Each performance row arrives as one pipe-joined line, in insertion order, so whole tables
    // can be compared as one string.
    auto rows = Rows("SELECT model_name, endpoint, prompt_complexity, test_iterations, notes FROM "
                     "local_model_performance ORDER BY id");
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
  }
};

TEST_F(LocalSourceTest, BothRuntimesJoinedAndTestedOnFirstSight) {
  FakeGenerate llama;
  // The blank name yields no candidate. qwen2.5:7B is the Ollama model Qwen2.5:7b under another
  // case, so only the Ollama copy is kept.
  llama.ServeModels({"qwen2.5:7B", "phi-3-mini.gguf", "   "});
  testsupport::ScopedEnv base("LLAMA_CPP_API_BASE", llama.BaseURL());
  ollama_.SetOutput("ps", psTable({"Qwen2.5:7b"}));
  // Family tags for both names: the tools tag must reach the Ollama model, while the vision tag
  // must never reach the llama.cpp model.
  ExecScript(R"sql(
    INSERT INTO ollama_model_families (family_slug, title, capability_tags_json, source_url, discovered_at_utc,
                                       last_seen_at_utc) VALUES
      ('qwen2.5', 'Qwen2.5', '["tools"]', 'u', 't', 't'), ('phi-3-mini.gguf', 'x', '["vision"]', 'u', 't', 't');
  )sql");
  // The families were inserted with raw SQL rather than through the store, so the change is
  // signalled by hand.
  S().DB().NoteCatalogueChange();

  auto locals = Locals();
  ASSERT_EQ(locals.size(), 2u);
  EXPECT_EQ(locals[0].ModelID, "Qwen2.5:7b");  // the same model in another case comes from Ollama once
  EXPECT_EQ(locals[0].Source, "ollama");
  EXPECT_NE(std::find(locals[0].CapabilityTags.begin(), locals[0].CapabilityTags.end(), "tools"),
            locals[0].CapabilityTags.end());
  EXPECT_EQ(locals[1].ModelID, "phi-3-mini.gguf");
  EXPECT_EQ(locals[1].Source, "llama_cpp");
  EXPECT_EQ(std::find(locals[1].CapabilityTags.begin(), locals[1].CapabilityTags.end(), "vision"),
            locals[1].CapabilityTags.end());
  EXPECT_TRUE(Printed("[DEBUG] Skipping Ollama capability tag lookup for llama.cpp model 'phi-3-mini.gguf'"))
      << output_;
  EXPECT_TRUE(Printed("[DEBUG] Found 2 running local models: Qwen2.5:7b phi-3-mini.gguf \n")) << output_;
  for (const auto& c : locals) {
    EXPECT_TRUE(c.IsLocal);
    EXPECT_TRUE(Printed("[DEBUG] Local model '" + c.ModelID + "' enriched with benchmark data")) << output_;
    EXPECT_NEAR(c.MedianOutputTokensPerSecond, 40, 1e-6) << c.ModelID;
  }
  // ParameterSize 7 is parsed from the ":7b" in the name.
  EXPECT_DOUBLE_EQ(locals[0].ParameterSize, 7);

  // Ollama's model is tested under its name on the Ollama base, llama.cpp's with
  // an empty model name on its own base.
  ASSERT_EQ(generate_.Requests().size(), 1u);
  EXPECT_EQ(json::parse(generate_.Requests()[0].body)["model"], "Qwen2.5:7b");
  ASSERT_EQ(llama.Requests().size(), 1u);
  EXPECT_EQ(llama.Requests()[0].path, "/api/generate");
  EXPECT_EQ(json::parse(llama.Requests()[0].body)["model"], "");
  // Each first-sight test stores one row whose endpoint is the runtime base plus the model name.
  // The llama.cpp row ends in a bare slash because its model name is empty.
  EXPECT_EQ(PerfRows(), fmt::format("Qwen2.5:7b|{}/Qwen2.5:7b|simple|1|Auto-captured on first recommendation\n"
                                    "phi-3-mini.gguf|{}/|simple|1|Auto-captured on first recommendation\n",
                                    generate_.BaseURL(), llama.BaseURL()));
  // The first sight also stores quality data for the Ollama model.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM local_model_quality WHERE model_id = 'Qwen2.5:7b'"), "1");

  // Known models are not tested again.
  ResetLocalRuntimeListsForTesting();
  Locals();
  EXPECT_EQ(generate_.Requests().size(), 1u);
  EXPECT_TRUE(Printed("[DEBUG] Latency data exists for 'Qwen2.5:7b', skipping test")) << output_;
}

TEST_F(LocalSourceTest, DefaultMetricsUntilAFirstSightTestSucceeds) {
  ollama_.SetOutput("ps", psTable({"llama3:8b"}));
  // The first generate call fails with status 500. Later calls answer at 25 tokens per second with
  // 0.3 s to first token.
  generate_.QueueReplies({{500, "model is loading"}});
  generate_.SetReply(FakeGenerate::Speed(25, 0.3));

  auto first = Locals();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(Printed("[DEBUG] Local model 'llama3:8b' using default performance metrics")) << output_;
  // Defaults are 30 tokens per second, 0.5 s to first token and 1.0 s to first answer token. The
  // failed test leaves the performance table empty.
  EXPECT_EQ(first[0].MedianOutputTokensPerSecond, 30);
  EXPECT_EQ(first[0].MedianTimeToFirstTokenSeconds, 0.5);
  EXPECT_EQ(first[0].MedianTimeToFirstAnswerToken, 1.0);
  EXPECT_EQ(PerfRows(), "");
  EXPECT_TRUE(Printed("[DEBUG] Quick latency test failed for 'llama3:8b': test iteration 1 failed: server returned "
                      "status 500: model is loading"))
      << output_;

  auto second = Locals();  // tried again
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(Printed("[DEBUG] Local model 'llama3:8b' enriched with benchmark data")) << output_;
  EXPECT_NEAR(second[0].MedianOutputTokensPerSecond, 25, 1e-6);
  EXPECT_NEAR(second[0].MedianTimeToFirstTokenSeconds, 0.3, 1e-9);
  // Two requests in all: because the failure stored nothing, the second pool tested again.
  EXPECT_EQ(generate_.Requests().size(), 2u);
}

TEST_F(LocalSourceTest, ARecordStoredUnderADisplayNameIsFoundByItsModelID) {
  // The performance test stores rows by model id with a display name of its own: such a row
  // suppresses the first-sight test, so it must also be the one whose figures are used.
  ollama_.SetOutput("ps", psTable({"llama3:8b"}));
  ASSERT_TRUE(store::SaveLocalModelPerformance(S(), {.ModelID = "llama3:8b",
                                                     .ModelName = "Llama 3 8B",
                                                     .PromptComplexity = "simple",
                                                     .MedianOutputTokensPerSecond = 42,
                                                     .MedianTimeToFirstTokenSeconds = 0.2,
                                                     .MedianTimeToFirstAnswerToken = 0.4,
                                                     .TestIterations = 3,
                                                     .TestedAt = platform::Now()}));
  auto locals = Locals();
  ASSERT_EQ(locals.size(), 1u);
  // No request was sent, so the row stored under the display name counted as an earlier test.
  EXPECT_TRUE(generate_.Requests().empty());
  EXPECT_TRUE(Printed("[DEBUG] Local model 'llama3:8b' enriched with benchmark data")) << output_;
  EXPECT_EQ(locals[0].MedianOutputTokensPerSecond, 42);
  EXPECT_EQ(locals[0].MedianTimeToFirstTokenSeconds, 0.2);
  EXPECT_EQ(locals[0].MedianTimeToFirstAnswerToken, 0.4);
}

TEST_F(LocalSourceTest, AServerThatNeverAnswersCostsOneShortLimit) {
  ollama_.SetOutput("ps", psTable({"llama3:8b"}));
  // Shortens the quick-test limit so the hanging server costs 300 ms instead of the full limit.
  benchmark::SetQuickLatencyLimitForTesting(std::chrono::milliseconds(300));
  generate_.Hang();
  auto first = Locals();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(Printed("[DEBUG] Local model 'llama3:8b' using default performance metrics")) << output_;
  EXPECT_EQ(PerfRows(), "");
  EXPECT_TRUE(Printed("request timed out after 300 ms")) << output_;

  // The answering server gets the default limit: the short one is only for the hang.
  benchmark::SetQuickLatencyLimitForTesting(std::chrono::milliseconds(0));
  generate_.SetReply(FakeGenerate::Speed(50));
  auto second = Locals();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(Printed("[DEBUG] Local model 'llama3:8b' enriched with benchmark data")) << output_;
  // The timed-out test stored nothing, so the second pool sent a second request.
  EXPECT_EQ(generate_.Requests().size(), 2u);
}

TEST_F(LocalSourceTest, ACancelledRequestEndsTheTestAtOnce) {
  ollama_.SetOutput("ps", psTable({"llama3:8b"}));
  generate_.Hang();  // with the full ten-second limit
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  // Cancels only after the runtime has received the request, so cancellation interrupts a test in
  // flight rather than preventing it.
  std::thread canceller([&, cancel = cancel] {
    generate_.WaitForRequests(1);
    cancel();
  });
  // Returns well before the ten-second limit, because the cancelled context ends the request.
  auto locals = Locals(ctx);
  canceller.join();
  ASSERT_EQ(locals.size(), 1u);
  EXPECT_TRUE(Printed("[DEBUG] Local model 'llama3:8b' using default performance metrics")) << output_;
  EXPECT_EQ(PerfRows(), "");
  EXPECT_TRUE(Printed("context canceled")) << output_;
}

TEST_F(LocalSourceTest, QualityDerivedBeforeAnAliasIsDerivedAgain) {
  ollama_.SetOutput("ps", psTable({"house-llama:8b", "kept:7b"}));
  // house-llama's quality was derived by name while an alias now exists, so it must be derived
  // again through the alias. kept:7b was already derived by alias and must be left as it is.
  ASSERT_TRUE(store::SaveLocalModelQuality(
      S(), {.ModelID = "house-llama:8b", .ModelName = "house-llama:8b", .SourceModelName = "old", .MatchType = "name"}));
  ASSERT_TRUE(store::SaveLocalModelQuality(
      S(), {.ModelID = "kept:7b", .ModelName = "kept:7b", .SourceModelName = "keep-me", .MatchType = "alias"}));
  ASSERT_TRUE(store::SaveLocalModelAlias(S(), {.LocalModelID = "house-llama:8b", .CanonicalModelID = "llama-3.1-8b"}));
  ASSERT_TRUE(store::SaveLocalModelAlias(S(), {.LocalModelID = "kept:7b", .CanonicalModelID = "qwen2.5-7b"}));
  Locals();
  EXPECT_TRUE(Printed("[DEBUG] Alias exists for 'house-llama:8b' but quality derived without alias (match=name), "
                      "re-enriching"))
      << output_;
  EXPECT_TRUE(Printed("[DEBUG] Quality data exists for 'kept:7b', skipping enrichment")) << output_;
  auto rederived = store::GetLocalModelQuality(S(), "house-llama:8b");
  ASSERT_TRUE(rederived.has_value());
  EXPECT_EQ(rederived->MatchType, "alias");
  EXPECT_EQ(rederived->SourceModelName, "llama-3.1-8b");
  auto kept = store::GetLocalModelQuality(S(), "kept:7b");
  ASSERT_TRUE(kept.has_value());
  // The stored source name is unchanged, showing kept:7b was not derived again.
  EXPECT_EQ(kept->SourceModelName, "keep-me");
}

TEST_F(LocalSourceTest, GarbageFromTheRuntimesGivesNoLocalCandidates) {
  testsupport::FakeLlamaCpp llama;
  llama.SetReply(200, "<html>not a model list</html>");
  testsupport::ScopedEnv base("LLAMA_CPP_API_BASE", llama.BaseURL());
  // Ollama's ps gives no output, a status of 1 and an error message, while llama.cpp answers with
  // HTML. Neither yields a model.
  ollama_.SetOutput("ps", "", 1, "Error: could not connect to ollama app, is it running?\n");
  EXPECT_TRUE(Locals().empty());
  EXPECT_TRUE(Printed("[DEBUG] No local models currently running (Ollama/llama.cpp)")) << output_;
}

class CustomSourceTest : public PoolFixture {
 protected:
  // Adds an OpenAI-type endpoint for the user, with the id "custom-" plus the name. A positive
  // latency also records a validation with that latency in milliseconds.
  void AddEndpoint(const std::string& user, const std::string& name, double in, double out, int64_t latency_ms) {
    store::UserCustomModelWithKey m;
    m.UserID = user;
    m.ModelID = "custom-" + name;
    m.ProviderType = "openai";
    m.BaseURL = "http://127.0.0.1:9";
    m.ModelName = name;
    m.InputCostPer1M = in;
    m.OutputCostPer1M = out;
    ASSERT_TRUE(store::AddUserCustomModel(S(), m));
    // A latency of 0 leaves the endpoint unvalidated, which keeps it out of the pool.
    if (latency_ms > 0) ASSERT_TRUE(store::UpdateCustomModelValidation(S(), user, m.ModelID, latency_ms));
  }
};

TEST_F(CustomSourceTest, ValidatedEndpointsArePricedAndTimed) {
  Seed(json::array({benchRow("gpt-5.1", "openai", 70)}), {});
  AddEndpoint("carol", "never-checked", 1, 1, 0);
  AddEndpoint("carol", "house-model", 1, 3, 420);
  AddEndpoint("carol", "free-model", 0, 0, 100);
  auto pool = Pool("carol");
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  std::map<std::string, CandidateModel> by_name;
  for (const auto& c : *pool) by_name[c.ModelSlug] = c;
  // Only the two validated endpoints appear; never-checked is left out.
  ASSERT_EQ(by_name.size(), 2u) << testing::PrintToString(Ids(*pool));
  const auto& house = by_name.at("house-model");
  EXPECT_EQ(house.Provider, "custom");
  EXPECT_EQ(house.ModelID, "custom-house-model");
  EXPECT_TRUE(house.IsLocal);
  EXPECT_EQ(house.DataSource, "custom-validated");
  // The validated 420 ms becomes 0.42 s for both time figures.
  EXPECT_DOUBLE_EQ(house.MedianTimeToFirstTokenSeconds, 0.42);
  EXPECT_DOUBLE_EQ(house.MedianTimeToFirstAnswerToken, 0.42);
  // Blended 3:1 price is (3 × 1 + 3) / 4 = 1.5 per million. In cents per token that is 150 /
  // 1,000,000 = 0.00015.
  EXPECT_DOUBLE_EQ(house.PriceBlended3to1, 1.5);
  EXPECT_DOUBLE_EQ(house.CostCentsPerToken, 0.00015);
  EXPECT_FALSE(house.SupportsToolCalling);
  EXPECT_EQ(by_name.at("free-model").PriceBlended3to1, 0);
  // A free endpoint has a blended price of 0 and a cost score of 1000.
  EXPECT_EQ(by_name.at("free-model").CostScore, 1000);

  CandidateModelSelector selector(store_, keys_);
  // An empty user id yields an empty list, not an error.
  auto none = selector.getValidatedCustomModelCandidatesForUser("");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(CustomSourceTest, AnEndpointNamedForABenchmarkedModelBorrowsItsScores) {
  Seed(json::array({benchRow("gpt-5.1", "openai", 70), benchRow("qwen2.5-7b", "alibaba", 38)}), {});
  // The endpoint's name is that of a benchmarked model, so the candidate carries its evaluations
  // and a positive general score.
  AddEndpoint("carol", "openai/gpt-5.1", 1, 3, 200);
  auto pool = Pool("carol");
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  ASSERT_EQ(pool->size(), 1u);
  EXPECT_FALSE((*pool)[0].EvaluationScores.empty());
  EXPECT_GT((*pool)[0].ScoreGeneral, 0);
}

// The shipped catalogue with stand-in runtimes: two users' pools hold the
// expected providers, and every remote id is one the provider's catalogue or the
// model validator knows.
TEST_F(PoolFixture, ShippedCatalogueServesTwoUsers) {
  auto data = [](const char* name) { return (testsupport::SourceDir() / "data" / name).string(); };
  // Seeding prints to stdout; the capture keeps that out of the test log and the text is
  // discarded.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(store::SeedModelsFromJSON(S(), data("model_prices.json")));
  ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), data("artificialanalysis_models_original.json")));
  ASSERT_TRUE(store::SeedProviderModels(S(), data("modelid_provider_fetched.json")));
  ASSERT_TRUE(store::RefreshToolCallingModelsFromJSON(S(), data("tool_calling_models_by_provider.json")));
  testing::internal::GetCapturedStdout();
  // The validator is loaded only after seeding, so it sees the seeded provider models.
  ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
  ollama_.SetOutput("ps", std::string(testsupport::FakeOllama::kPsTable));
  UserKey("router-user", "openrouter");
  UserKey("openai-user", "openai");

  struct Case {
    std::string user;
    std::set<std::string> providers;
  };
  // Each user holds a key for a single provider. The pool should contain that provider and the
  // local models, and nothing else.
  for (const Case& c : {Case{"router-user", {"openrouter", "Local"}}, Case{"openai-user", {"openai", "Local"}}}) {
    auto pool = Pool(c.user);
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    std::set<std::string> providers;
    size_t remote = 0;
    for (const auto& m : *pool) {
      providers.insert(m.Provider);
      // Local models are not checked against the validator; only remote ids are.
      if (m.IsLocal) continue;
      ++remote;
      EXPECT_TRUE(S().Validator().IsValidModel(m.Provider, m.ModelID)) << c.user << ": " << m.Provider << "/" << m.ModelID;
    }
    EXPECT_EQ(providers, c.providers) << c.user;
    // More than five remote candidates shows the catalogue actually reached each pool.
    EXPECT_GT(remote, 5u) << c.user;
  }
}

}  // namespace
}  // namespace selection
