/*
 * Builds candidate pools through CandidateModelSelector on a seeded catalogue and checks which
 * provider ids survive for a user's keys. It covers how unknown benchmark ids are matched to
 * catalogue ids or moved to OpenRouter, and that an unreadable table fails the whole build before
 * any local benchmark writes or requests. It also checks that a warm build runs a fixed number of
 * SQL statements whatever the catalogue size. Each test seeds rows, sets keys, builds a pool and
 * reads both the ids and the captured debug output. The Dedupe tests check the keys, strength and
 * tie rules for merging duplicate candidates.
 */
#include <gtest/gtest.h>

#include "pool_fixture.h"
#include "store/sqlite.h"

namespace selection {
namespace {

class PoolTest : public PoolFixture {
 protected:
  // Rows for every path of the remote source; highest intelligence first.
  void SeedPaths() {
    // Rows must stay in falling intelligence order, because pool order follows it.
    json rows = json::array({
        benchRow("gpt-5.1", "openai", 70),                      // listed by openai
        benchRow("gpt-5-turbo-x", "openai", 69),                // unknown: a close openai id exists
        benchRow("claude-zz", "anthropic", 68),                 // unknown: OpenRouter offers it
        benchRow("mystery-qq", "anthropic", 67),                // unknown everywhere
        benchRow("meta-llama/llama-3.3-70b-instruct", "meta", 66),  // OpenRouter lists the slug itself
        benchRow("llama-4-maverick", "meta", 65),               // OpenRouter lists a longer id
        benchRow("qwerty-9", "meta", 64),                       // nothing similar
        benchRow("relace-apply-3", "relace", 63),               // OpenRouter's special family
    });
    // The anthropic catalogue lists neither claude-zz nor mystery-qq, so those two can only come
    // through OpenRouter.
    Seed(rows, {{"openai", "gpt-5.1"},
                {"openai", "gpt-5-turbo-x-2025-01-01"},
                {"anthropic", "claude-sonnet-4-5"},
                {"openrouter", "anthropic/claude-zz"},
                {"openrouter", "meta-llama/llama-3.3-70b-instruct"},
                {"openrouter", "meta-llama/llama-4-maverick"},
                {"openrouter", "relace/relace-apply-3"},
                {"openrouter", "openai/gpt-5.1"}});
  }
};

TEST_F(PoolTest, KeysDecideTheRemoteProviders) {
  SeedPaths();
  // A system key held in memory, used only for the unauthenticated build.
  keys_->SetKeyInMemory("openai", "sk-system");
  UserKey("alice", "anthropic");
  struct Case {
    std::string user;
    std::vector<std::string> want;
    std::string line;
  };
  // Alice's anthropic key yields nothing, since neither anthropic row is in the anthropic
  // catalogue and she has no OpenRouter key.
  std::vector<Case> cases = {
      {"", {"openai|gpt-5.1", "openai|gpt-5-turbo-x-2025-01-01"},
       "[DEBUG] Unauthenticated request - using system providers: [openai]"},
      // A named user never falls back to the system keys.
      {"alice", {}, "[DEBUG] User alice has 1 per-user keys: [anthropic] (NO FALLBACK)"},
      {"nobody", {}, "[DEBUG] User nobody has 0 per-user keys: [] (NO FALLBACK)"},
  };
  for (const auto& c : cases) {
    auto pool = Pool(c.user);
    ASSERT_TRUE(pool.has_value()) << c.user << ": " << pool.error().message();
    EXPECT_EQ(Ids(*pool), c.want) << "user '" << c.user << "'";
    EXPECT_TRUE(Printed(c.line)) << output_;
  }
}

TEST_F(PoolTest, AnOpenRouterOnlyUserGetsCatalogueIds) {
  SeedPaths();
  UserKey("olivia", "openrouter");
  auto pool = Pool("olivia");
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  // gpt-5.1 and claude-zz find close ids; mystery-qq and qwerty-9 share at most one
  // token with any id; relace's family never serves chat requests.
  EXPECT_EQ(Ids(*pool), (std::vector<std::string>{"openrouter|openai/gpt-5.1", "openrouter|anthropic/claude-zz",
                                                  "openrouter|meta-llama/llama-3.3-70b-instruct",
                                                  "openrouter|meta-llama/llama-4-maverick"}));
  // For an OpenRouter-only user each slug is rewritten to the catalogue id.
  for (const auto& c : *pool) EXPECT_EQ(c.ModelSlug, c.ModelID);
  // No benchmark row has OpenRouter as its creator, so that count is 0.
  EXPECT_TRUE(Printed("[DEBUG] Found 0 openrouter models in artificial_analysis")) << output_;
}

TEST_F(PoolTest, AnEmptyOpenRouterCatalogueDropsEveryOpenRouterCandidate) {
  // Only openai is catalogued and the user has no openai key, so the OpenRouter path is the only
  // source and it is empty.
  Seed(json::array({benchRow("gpt-5.1", "openai", 70), benchRow("llama-4-maverick", "meta", 65)}),
       {{"openai", "gpt-5.1"}});
  UserKey("olivia", "openrouter");
  auto pool = Pool("olivia");
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  EXPECT_TRUE(pool->empty()) << testing::PrintToString(Ids(*pool));
}

TEST_F(PoolTest, TheValidatorDecidesReplacements) {
  SeedPaths();
  UserKey("both", "openai");
  UserKey("both", "anthropic");
  UserKey("both", "openrouter");
  UserKey("direct", "openai");
  UserKey("direct", "anthropic");
  struct Case {
    std::string user;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"both",
       {"openai|gpt-5.1", "openai|gpt-5-turbo-x-2025-01-01", "openrouter|anthropic/claude-zz",
        "openrouter|meta-llama/llama-3.3-70b-instruct", "openrouter|meta-llama/llama-4-maverick"}},
      // Without an OpenRouter key a model neither catalogue knows is dropped.
      {"direct", {"openai|gpt-5.1", "openai|gpt-5-turbo-x-2025-01-01"}},
  };
  for (const auto& c : cases) {
    auto pool = Pool(c.user);
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    EXPECT_EQ(Ids(*pool), c.want) << c.user;
  }
  // A fresh build for "both", so the checks below run on its pool and its captured output.
  auto pool = Pool("both");
  ASSERT_TRUE(pool.has_value());
  // The replaced id is both the id and the slug; the OpenRouter move keeps the slug.
  EXPECT_EQ((*pool)[1].ModelSlug, "gpt-5-turbo-x-2025-01-01");
  EXPECT_EQ((*pool)[2].ModelSlug, "claude-zz");
  EXPECT_TRUE(Printed("[DEBUG] Candidates by provider: map[openai:2 openrouter:3]")) << output_;
  EXPECT_TRUE(Printed("[DEBUG] Returning 5 remote candidates")) << output_;
}

TEST_F(PoolTest, UnreadableTablesFailThePoolAndWriteNothing) {
  struct Case {
    std::string drop;
    std::string want_prefix;
  };
  std::vector<Case> cases = {
      {"artificial_analysis_models",
       "failed to get remote provider candidates: failed to get artificial analysis models: "},
      {"user_custom_models", "failed to get custom model candidates: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop);
    // A fresh store per case, because a dropped table would persist into the next one.
    Reopen();
    Seed(json::array({benchRow("gpt-5.1", "openai", 70)}), {{"openai", "gpt-5.1"}});
    UserKey("alice", "openai");
    // Gives the local runtime something to report, so a build that went on would reach the local
    // benchmark.
    ollama_.SetOutput("ps", std::string(testsupport::FakeOllama::kPsTable));
    ExecScript("DROP TABLE " + c.drop);
    auto pool = Pool("alice");
    ASSERT_FALSE(pool.has_value());
    EXPECT_TRUE(pool.error().message().starts_with(c.want_prefix)) << pool.error().message();
    // Neither a performance row nor a generate request may appear once the build has failed.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM local_model_performance"), "0");
    EXPECT_TRUE(generate_.Requests().empty());
  }
}

TEST_F(PoolTest, StatementsPerBuildDoNotGrowWithTheCatalogue) {
  // Returns the statement count of a second build on a store seeded with the given number of rows.
  auto statements = [&](int rows) {
    Reopen();
    json table = json::array();
    std::vector<std::pair<std::string, std::string>> catalogue;
    const char* creators[] = {"openai", "anthropic", "google", "meta"};
    for (int i = 0; i < rows; ++i) {
      std::string creator = creators[i % 4];
      std::string slug = fmt::format("{}-model-{}", creator, i);
      table.push_back(benchRow(slug, creator, 90 - i * 0.1));
      // Meta rows are catalogued only under OpenRouter, as "meta/" plus the slug.
      catalogue.emplace_back(creator == "meta" ? "openrouter" : creator, creator == "meta" ? "meta/" + slug : slug);
    }
    Seed(table, catalogue);
    UserKey("alice", "openai");
    UserKey("alice", "openrouter");
    // The first build fills the snapshot, so only the warm build below is counted.
    EXPECT_TRUE(Pool("alice"));  // builds the snapshot
    uint64_t before = store::SQLStatementCount();
    auto pool = Pool("alice");
    EXPECT_TRUE(pool.has_value());
    EXPECT_GT(pool->size(), static_cast<size_t>(rows / 3));
    return store::SQLStatementCount() - before;
  };
  // 20 and 400 rows must cost the same number of statements, at most 5.
  uint64_t small = statements(20), large = statements(400);
  EXPECT_EQ(small, large);
  EXPECT_LE(large, 5u);
}

// A candidate with just provider, id, general score and speed, so dedupe strength comes from
// those.
CandidateModel scored(std::string provider, std::string id, double general, double speed = 0) {
  CandidateModel c;
  c.Provider = std::move(provider);
  c.ModelID = std::move(id);
  c.ScoreGeneral = general;
  c.SpeedScore = speed;
  return c;
}

TEST(Dedupe, KeysStrengthAndTies) {
  // The key is the trimmed, lower-cased provider and id joined by "/".
  EXPECT_EQ(dedupeCandidateKey(scored(" OpenRouter", "  Meta/Llama-3 ", 0)), "openrouter/meta/llama-3");
  CandidateModel slug_only;
  slug_only.Provider = "gemini";
  slug_only.ModelSlug = " Gemini-2.5-Pro ";
  // With no model id the slug is used, and the gemini provider is keyed as google.
  EXPECT_EQ(dedupeCandidateKey(slug_only), "google/gemini-2.5-pro");

  CandidateModel s = scored("openai", "x", 600, 100);
  s.ScoreMath = 400;  // mean of the scores above 0: 500
  s.CostScore = 200;
  s.SupportsToolCalling = s.SupportsCoding = true;
  s.EstimationConfidence = 0.4;
  // The 500 mean plus bonuses from speed, cost, both support flags and the 0.4 confidence, 65 in
  // all.
  EXPECT_DOUBLE_EQ(candidateDedupStrength(s), 500 + 15 + 20 + 20 + 10);
  EXPECT_EQ(candidateDedupStrength(CandidateModel{}), 0);

  struct Case {
    std::string name;
    std::vector<CandidateModel> in;
    std::vector<double> want_general;  // ScoreGeneral of the survivors, in order
  };
  // A stronger later duplicate takes the earlier one's place, a tie keeps the earlier one, and a
  // weaker later one is dropped.
  std::vector<Case> cases = {
      {"one", {scored("openai", "a", 1)}, {1}},
      {"stronger later one takes the first place",
       {scored("OpenRouter", "Meta/X", 100), scored("openai", "b", 7), scored("openrouter", " meta/x ", 300)},
       {300, 7}},
      {"tie keeps the earlier", {scored("openai", "a", 100), scored("openai", "A", 100)}, {100}},
      {"weaker later one is dropped", {scored("openai", "a", 100), scored("openai", "a", 50)}, {100}},
  };
  for (const auto& c : cases) {
    auto out = dedupeSelectionCandidates(c.in);
    std::vector<double> got;
    for (const auto& x : out) got.push_back(x.ScoreGeneral);
    EXPECT_EQ(got, c.want_general) << c.name;
  }
  // On a tie the earlier candidate is kept as it is, so the id stays lower-case "a".
  auto tie = dedupeSelectionCandidates({scored("openai", "a", 100), scored("openai", "A", 100)});
  EXPECT_EQ(tie[0].ModelID, "a");
}

}  // namespace
}  // namespace selection
