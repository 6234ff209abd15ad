#include <gtest/gtest.h>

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

}  // namespace
}  // namespace selection
