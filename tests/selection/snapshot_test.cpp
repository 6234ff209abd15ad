#include <gtest/gtest.h>

#include "selection/selection.h"
#include "store/catalogue_backup.h"
#include "store/catalogue_facts.h"
#include "store/catalogue_seed.h"
#include "store/data_repair.h"
#include "store/provider_catalogue.h"
#include "store/tool_calling.h"
#include "support/store_fixture.h"

namespace selection {
namespace {

std::string dataFile(const char* name) { return (testsupport::SourceDir() / "data" / name).string(); }

class SnapshotTest : public testsupport::StoreFixture {
 protected:
  // The shipped catalogue, a few capability rows and Ollama tags, and rows that
  // make "first row wins" and letter case matter.
  void SeedCatalogue() {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(store::SeedModelsFromJSON(S(), dataFile("model_prices.json")));
    ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), dataFile("artificialanalysis_models_original.json")));
    ASSERT_TRUE(store::SeedProviderModels(S(), dataFile("modelid_provider_fetched.json")));
    ASSERT_TRUE(store::RefreshToolCallingModelsFromJSON(S(), dataFile("tool_calling_models_by_provider.json")));
    testing::internal::GetCapturedStdout();
    std::map<std::string, store::OpenRouterModelCapability> caps;
    caps["a"] = {.ModelID = "openai/gpt-5.1", .CanonicalSlug = "openai/gpt-5.1-20251113", .SupportsTools = true,
                 .SupportsReasoning = true};
    caps["b"] = {.ModelID = "acme/widget-7b", .CanonicalSlug = "widget-7b", .SupportsReasoning = true};
    caps["c"] = {.ModelID = "widget-7b", .CanonicalSlug = "acme/widget", .SupportsTools = true};
    ASSERT_TRUE(store::ReplaceOpenRouterModelCapabilities(S(), caps, "2025-01-01T00:00:00Z"));
    ExecScript(R"sql(
      INSERT INTO ollama_model_families (family_slug, title, capability_tags_json, source_url, discovered_at_utc,
                                         last_seen_at_utc) VALUES
        ('qwen3', 'Qwen3', '["tools","thinking"]', 'u', 't', 't'), ('Llama3', 'Llama 3', '["Vision"]', 'u', 't', 't'),
        ('llama3', 'llama3', '["tools"]', 'u', 't', 't'), ('broken', 'Broken', 'not json', 'u', 't', 't');
      INSERT INTO ollama_model_variant_tags (model_id, tag_name, tag_type) VALUES
        ('qwen3:8b', 'specialization:coding', 'specialization'), ('QWEN3:8B', ' Extra ', 'x');
      INSERT INTO models (provider, model_id, input_cost_per_1m, output_cost_per_1m) VALUES
        ('Acme', 'Widget', 0, 0), ('acme', 'widget', 2, 2), ('beta', 'Priced', 0, 0.5);
      INSERT INTO provider_models (provider, model_id) VALUES ('Gemini', 'shared-id'), ('openai', 'shared-id'),
        (' openai', 'padded');
      INSERT INTO tool_calling_models (provider, model_id, updated_at) VALUES ('zai', 'GLM-Legacy', 'x');
    )sql");
  }

  std::shared_ptr<const CatalogueSnapshot> Snapshot() {
    auto snap = SnapshotCacheFor(S()).Get(S());
    EXPECT_TRUE(snap.has_value()) << (snap ? "" : snap.error().message());
    return snap ? *snap : nullptr;
  }
};

TEST_F(SnapshotTest, EveryLookUpAnswersAsTheStoreDoes) {
  SeedCatalogue();
  auto snap = Snapshot();
  ASSERT_TRUE(snap);

  std::vector<std::string> ids = {"gpt-5.1", "openai/gpt-5.1", "GPT-5.1", "gpt-5.1-20251113", "widget-7b",
                                  "acme/widget-7b", "widget", "Widget", "shared-id", "padded", "glm-legacy",
                                  "zai/glm-legacy", "claude-sonnet-4-5", "nothing-here", "", "  "};
  for (const auto& row : snap->Benchmarks()) ids.push_back(row.Slug);
  const std::vector<std::string> providers = {"openai", "OpenAI", "openrouter", "gemini", "google", "z.ai",
                                              "acme",   "beta",   "local",      "custom", "",       "moonshot"};
  for (const auto& p : providers) {
    EXPECT_EQ(snap->GetProviderModelsByProvider(p), *store::GetProviderModelsByProvider(S(), p)) << p;
    for (const auto& id : ids) {
      SCOPED_TRACE(p + " / " + id);
      EXPECT_EQ(snap->GetModelToolCapability(p, id), store::GetModelToolCapability(S(), p, id));
      EXPECT_EQ(snap->IsModelInToolCallingReference(p, id).found, store::IsModelInToolCallingReference(S(), p, id).found);
      EXPECT_EQ(snap->HasCatalogPrice(p, id), store::HasCatalogPrice(S(), p, id));
      std::vector<std::string> candidates = {id, p + "/" + id};
      auto a = snap->getOpenRouterCapabilityByCandidates(candidates);
      auto b = store::getOpenRouterCapabilityByCandidates(S(), candidates);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) EXPECT_EQ(a->ModelID, b->ModelID);
    }
  }
  for (const auto& id : ids) EXPECT_EQ(snap->FindProviderForModel(id), *store::FindProviderForModel(S(), id)) << id;
  for (std::string name : {"qwen3:8b", "Qwen3:14b", "llama3:8b", "broken:1b", "unknown", ""}) {
    EXPECT_EQ(snap->GetOllamaModelCapabilityTags(name), *store::GetOllamaModelCapabilityTags(S(), name)) << name;
  }
  // The cases above hold the answers that matter, not only agreement on "no".
  EXPECT_TRUE(snap->HasCatalogPrice("ACME", "widget") == false) << "the first row decides, and it has no price";
  EXPECT_TRUE(snap->HasCatalogPrice("beta", "priced"));
  EXPECT_EQ(snap->FindProviderForModel("shared-id"), "Gemini");
  EXPECT_TRUE(snap->GetModelToolCapability("openai", "gpt-5.1").supports_tools);
  EXPECT_EQ(snap->GetOllamaModelCapabilityTags("QWEN3:8b"),
            (std::vector<std::string>{"extra", "specialization:coding", "thinking", "tools"}));
}

TEST_F(SnapshotTest, ClosestMatchesAndPreparedCandidatesAgreeWithThePlainRules) {
  SeedCatalogue();
  auto snap = Snapshot();
  ASSERT_TRUE(snap);
  for (const auto& provider : {"openrouter", "openai", "google", "anthropic"}) {
    const auto& ids = snap->GetProviderModelsByProvider(provider);
    ASSERT_FALSE(ids.empty()) << provider;
    for (const auto& row : snap->Benchmarks()) {
      EXPECT_EQ(snap->ClosestCatalogueModel(provider, row.Slug), findClosestOpenRouterModel(row.Slug, ids))
          << provider << " " << row.Slug;
    }
  }
  CandidateModelSelector selector(store_, nullptr);
  for (size_t i = 0; i < snap->Benchmarks().size(); ++i) {
    const auto& row = snap->Benchmarks()[i];
    for (const std::string& provider : {snap->MappedProvider(i), std::string("openrouter")}) {
      EXPECT_EQ(selector.aaModelToCandidate(row, provider), aaModelToCandidate(row, provider, snap.get()));
    }
  }
}

TEST_F(SnapshotTest, BuildingCandidatesIssuesNoSQL) {
  SeedCatalogue();
  CandidateModelSelector warm(store_, nullptr);
  ASSERT_TRUE(warm.Catalogue());

  uint64_t before = store::SQLStatementCount();
  CandidateModelSelector selector(store_, nullptr);
  auto snap = *selector.Catalogue();
  std::vector<CandidateModel> pool;
  for (size_t i = 0; i < snap->Benchmarks().size(); ++i) {
    pool.push_back(selector.aaModelToCandidate(snap->Benchmarks()[i], snap->MappedProvider(i)));
    (void)snap->ClosestCatalogueModel("openrouter", pool.back().ModelSlug);
    (void)snap->GetProviderModelsByProvider(pool.back().Provider);
  }
  selector.calculateCategoryScores(pool);
  CalculateSpeedScores(pool);
  CalculateCostScores(pool);
  EXPECT_EQ(store::SQLStatementCount(), before);
  EXPECT_EQ(pool.size(), snap->Benchmarks().size());
}

TEST_F(SnapshotTest, TheNextBuildSeesEveryCatalogueWritePath) {
  auto snap = Snapshot();
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->Benchmarks().empty());
  EXPECT_EQ(Snapshot(), snap) << "no write: the same snapshot";

  struct Step {
    std::string name;
    std::function<void()> write;
    std::function<bool(const CatalogueSnapshot&)> sees;
  };
  store::ModelsTableReplacement* held = nullptr;
  std::unique_ptr<store::ModelsTableReplacement> holder;
  const std::vector<Step> steps = {
      {"seed",
       [&] {
         testing::internal::CaptureStdout();
         ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), dataFile("artificialanalysis_models_original.json")));
         ASSERT_TRUE(store::SeedModelsFromJSON(S(), dataFile("model_prices.json")));
         testing::internal::GetCapturedStdout();
       },
       [](const CatalogueSnapshot& s) { return !s.Benchmarks().empty() && s.HasCatalogPrice("openai", "gpt-5.1"); }},
      {"provider catalogue", [&] { ASSERT_TRUE(store::ReplaceProviderModels(S(), "openai", {"gpt-new"}, "t")); },
       [](const CatalogueSnapshot& s) { return s.GetProviderModelsByProvider("openai").contains("gpt-new"); }},
      {"capabilities",
       [&] {
         std::map<std::string, store::OpenRouterModelCapability> caps;
         caps["x"] = {.ModelID = "x/y", .SupportsTools = true};
         ASSERT_TRUE(store::ReplaceOpenRouterModelCapabilities(S(), caps, "t"));
       },
       [](const CatalogueSnapshot& s) { return s.getOpenRouterCapabilityByCandidates({"x/y"}).has_value(); }},
      {"tool-calling refresh", [&] { ASSERT_TRUE(store::ReplaceToolCallingModels(S(), {{"acme", {"tooly"}}})); },
       [](const CatalogueSnapshot& s) { return s.IsModelInToolCallingReference("acme", "tooly").found; }},
      {"rollback",
       [&] {
         holder = std::make_unique<store::ModelsTableReplacement>();
         held = holder.get();
         testing::internal::CaptureStdout();
         ASSERT_TRUE(store::BackupModelsTable(S(), *held));
         Exec("DELETE FROM provider_models");  // a failed update's half-written state
         ASSERT_TRUE(store::RollbackModelsTable(S(), *held));
         testing::internal::GetCapturedStdout();
         holder.reset();
       },
       [](const CatalogueSnapshot& s) { return s.GetProviderModelsByProvider("openai").contains("gpt-new"); }},
      {"repair",
       [&] {
         Exec("UPDATE models SET input_cost_per_1m = 0.000002, output_cost_per_1m = 0.000008 "
              "WHERE provider = 'openai' AND model_id = 'gpt-5.1'");
         Exec("UPDATE models SET input_cost_per_1m = 0, output_cost_per_1m = 0 WHERE model_id = 'gpt-5.1'");
         Exec("UPDATE models SET input_cost_per_1m = 0.000002 WHERE model_id = 'gpt-5.1'");
         auto before = SnapshotCacheFor(S()).Get(S());
         testing::internal::CaptureStdout();
         ASSERT_TRUE(store::RepairDataIntegrity(S()));
         testing::internal::GetCapturedStdout();
       },
       [&](const CatalogueSnapshot& s) {
         return s.HasCatalogPrice("openai", "gpt-5.1") && Scalar("SELECT input_cost_per_1m FROM models WHERE "
                                                                 "provider = 'openai' AND model_id = 'gpt-5.1'") == "2.0";
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto previous = Snapshot();
    step.write();
    auto next = Snapshot();
    ASSERT_TRUE(next);
    EXPECT_NE(next, previous) << "the write raised the catalogue version";
    EXPECT_TRUE(step.sees(*next));
    EXPECT_EQ(Snapshot(), next) << "rebuilt once";
  }
}

}  // namespace
}  // namespace selection
