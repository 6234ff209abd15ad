#include <gtest/gtest.h>

#include "pool_fixture.h"
#include "selection/unified_pool.h"

namespace selection {
namespace {

CandidateModel candidate(std::string provider, std::string id, double blended = 0, bool is_local = false) {
  CandidateModel c;
  c.Provider = std::move(provider);
  c.ModelID = std::move(id);
  c.PriceBlended3to1 = blended;
  c.IsLocal = is_local;
  return c;
}

std::shared_ptr<const CatalogueSnapshot> catalogue() {
  store::CatalogueTables t;
  t.ProviderModels = {{"openai", "gpt-4o"}, {"openai", "gpt-4o-mini"}, {"openrouter", "foo/bar"}};
  t.Prices = {{"openai", "gpt-4o", true}, {"OpenRouter", "Foo/Bar", true}, {"openai", "gpt-4o-mini", false}};
  return CatalogueSnapshot::FromTables(std::move(t));
}

TEST(SourceTruthDiagnostics, GapsOfAPool) {
  auto snap = catalogue();
  struct Case {
    const char* name;
    std::vector<CandidateModel> pool;
    SourceTruthDiagnostics want;
  };
  for (const auto& [name, pool, want] : std::vector<Case>{
           {"no gaps", {candidate("openai", "gpt-4o"), candidate("openrouter", "foo/bar")}, {}},
           {"local and custom are never gaps",
            {candidate("Local", "llama3:8b", 0, true), candidate("custom", "custom-0123456789ab", 0, true)},
            {}},
           {"a provider with an empty catalogue",
            {candidate("anthropic", "claude-x", 3)},
            {}},
           {"OpenRouter price gap with a blended price",
            {candidate("openrouter", "baz/qux", 2.5)},
            {{"openrouter/baz/qux"}, {"openrouter/baz/qux"}, {}}},
           {"unpriced row, unknown id, repeats, sorted, blank provider skipped",
            {candidate(" OpenAI ", "gpt-4o-mini"), candidate("openai", "o9"), candidate("openai", "o9"),
             candidate("anthropic", "claude-x"), candidate(" ", "x")},
            {{"openai/o9"}, {}, {"anthropic/claude-x", "openai/gpt-4o-mini", "openai/o9"}}},
       }) {
    EXPECT_EQ(collectSourceTruthDiagnostics(pool, snap.get()), want) << name;
  }
  // Without a catalogue no id is missing and no price is found.
  auto unread = collectSourceTruthDiagnostics({candidate("openai", "o9"), candidate("openrouter", "foo/bar", 1)},
                                              nullptr);
  EXPECT_EQ(unread, (SourceTruthDiagnostics{{}, {"openrouter/foo/bar"}, {"openai/o9"}}));
}

TEST(SourceTruthDiagnostics, EmptyListsAreWrittenAsLists) {
  nlohmann::json j = UnifiedNormalizedPool{};
  EXPECT_EQ(j, nlohmann::json::parse(R"({"candidates":[],"diagnostics":{"missing_provider_model_ids":[],
      "missing_openrouter_prices":[],"missing_pricing":[]}})"));
}

class UnifiedPoolBuild : public PoolFixture {};

TEST_F(UnifiedPoolBuild, NeedsBothStores) {
  auto ctx = platform::Context::Background();
  for (const auto& builder : {UnifiedNormalizedPoolBuilder(nullptr, keys_), UnifiedNormalizedPoolBuilder(store_, nullptr)}) {
    auto pool = builder.BuildForUser(ctx, "alice");
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().message(), "store and keystore are required");
  }
}

TEST_F(UnifiedPoolBuild, NormalisesTheUsersPoolAndListsItsGaps) {
  Seed(json::array({benchRow("gpt-5.1", "openai", 70, 2.0), benchRow("llama-4-maverick", "meta", 65, 0.5)}),
       {{"openai", "gpt-5.1"}, {"openrouter", "meta-llama/llama-4-maverick"}});
  UserKey("alice", "openai");
  UserKey("alice", "openrouter");
  auto pool = Pool("alice");
  ASSERT_TRUE(pool.has_value()) << pool.error().message();

  UnifiedNormalizedPoolBuilder builder(store_, keys_);
  testing::internal::CaptureStdout();
  auto unified = builder.BuildForUser(platform::Context::Background(), "alice");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(unified.has_value()) << unified.error().message();
  EXPECT_EQ(unified->Candidates, NormalizeUnifiedCandidates(*pool));
  ASSERT_FALSE(unified->Candidates.empty());
  // The seeded catalogue has no price table rows: every OpenRouter candidate is a
  // price gap, but the blended price of the benchmark row keeps it off the last list.
  std::vector<std::string> openrouter;
  for (const auto& c : *pool) {
    if (c.Provider == "openrouter") openrouter.push_back("openrouter/" + c.ModelID);
  }
  std::sort(openrouter.begin(), openrouter.end());
  ASSERT_FALSE(openrouter.empty());
  EXPECT_EQ(unified->Diagnostics.MissingOpenRouterPrices, openrouter);
  EXPECT_TRUE(unified->Diagnostics.MissingPricing.empty());
  EXPECT_EQ(unified->Diagnostics, builder.collectSourceTruthDiagnostics(*pool));
}

}  // namespace
}  // namespace selection
