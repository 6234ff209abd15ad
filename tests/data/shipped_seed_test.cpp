// A fresh install seeds its catalogue from the shipped files exactly as the
// start-up does: every row must go in, the start-up repair must find nothing to
// correct in them, and every benchmarked model must come out valid, priced and
// with a known tool answer.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "data/seed_files.h"
#include "platform/text.h"
#include "store/catalogue_lookup.h"
#include "store/catalogue_seed.h"
#include "store/data_repair.h"
#include "store/model_validator.h"
#include "store/store.h"
#include "store/tool_calling.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// One seeded store for the whole suite: seeding and repair are read-only for the tests.
struct Seeded {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testsupport::ScopedEnv app{"APPDATA", std::nullopt};
  testsupport::ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "shipped-seed-test-key"};
  platform::Result<std::shared_ptr<store::Store>> st = platform::Fail("not opened");
  platform::Result<void> models, bench, lists, validator;
  platform::Result<int64_t> tools;
  platform::Result<store::DataRepairResult> repair;

  Seeded() {
    // The store and the seeding trace every step on standard output.
    testing::internal::CaptureStdout();
    st = store::NewStore();
    if (st) {
      auto& s = **st;
      models = store::SeedModelsFromJSON(s, seedfiles::Path("model_prices.json").string());
      bench = store::SeedArtificialAnalysisModels(
          s, seedfiles::Path("artificialanalysis_models_original.json").string());
      lists = store::SeedProviderModels(s, seedfiles::Path("modelid_provider_fetched.json").string());
      tools = store::RefreshToolCallingModelsFromJSON(
          s, seedfiles::Path("tool_calling_models_by_provider.json").string());
      repair = store::RepairDataIntegrity(s);
      validator = s.Validator().LoadFromDB(s.DB());
    }
    testing::internal::GetCapturedStdout();
  }
  ~Seeded() {
    if (st) (void)(*st)->Close();
  }
};

class ShippedSeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { seeded = new Seeded; }
  static void TearDownTestSuite() {
    delete seeded;
    seeded = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(seeded->st) << seeded->st.error().message(); }

  static Seeded* seeded;
};
Seeded* ShippedSeed::seeded = nullptr;

TEST_F(ShippedSeed, EveryRowOfEveryFileIsSeeded) {
  ASSERT_TRUE(seeded->models) << seeded->models.error().message();
  ASSERT_TRUE(seeded->bench) << seeded->bench.error().message();
  ASSERT_TRUE(seeded->lists) << seeded->lists.error().message();
  ASSERT_TRUE(seeded->tools) << seeded->tools.error().message();
  store::Store& st = **seeded->st;

  EXPECT_EQ(*store::GetModelCount(st), static_cast<int64_t>(seedfiles::Load("model_prices.json").size()));
  EXPECT_EQ(*store::GetArtificialAnalysisModelCount(st),
            static_cast<int64_t>(seedfiles::Load("artificialanalysis_models_original.json").size()));
  EXPECT_EQ(*store::GetProviderModelCount(st),
            static_cast<int64_t>(seedfiles::Load("modelid_provider_fetched.json")["models"].size()));
  int64_t referenced = 0;
  const json reference = seedfiles::Load("tool_calling_models_by_provider.json");
  for (const auto& [provider, ids] : reference.items()) {
    referenced += static_cast<int64_t>(ids.size());
  }
  EXPECT_EQ(*seeded->tools, referenced);
}

TEST_F(ShippedSeed, StartUpRepairFindsNothingToCorrect) {
  const auto& repair = seeded->repair;
  ASSERT_TRUE(repair);
  // Rank scores and speeds are derived from the benchmark rows on purpose;
  // the other steps correct faults, and the shipped files have none.
  EXPECT_EQ(repair->AADuplicatesRemoved, 0);
  EXPECT_EQ(repair->CostsNormalized, 0);
  EXPECT_EQ(repair->OpenRouterCostsFixed, 0);
  EXPECT_EQ(repair->ContextTokensBackfilled, 0);
}

// The model part of an id ("vendor/model" gives "model") in a form that ignores
// case and the "." or "-" between version numbers: OpenRouter writes
// "claude-opus-4.5" where the maker writes "claude-opus-4-5".
std::string comparable(std::string_view id) {
  if (auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
  std::string out;
  for (char c : platform::LowerASCII(id)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

TEST_F(ShippedSeed, EveryPricedModelWithABenchmarkEntryIsRanked) {
  // A benchmark entry is the model's when its slug is the model id (the maker's
  // own API) or, for OpenRouter's "vendor/model" ids, names the same model.
  std::set<std::string> makerIds, openRouterModels;
  for (const auto& m : seedfiles::Load("artificialanalysis_models_original.json")) {
    if (m["evaluations"].value("artificial_analysis_intelligence_index", 0.0) <= 0) continue;
    makerIds.insert(platform::LowerASCII(m["slug"].get<std::string>()));
    openRouterModels.insert(comparable(m["slug"].get<std::string>()));
  }
  auto rows = store::GetAllModels(**seeded->st);
  ASSERT_TRUE(rows) << rows.error().message();
  int benchmarked = 0;
  for (const auto& row : *rows) {
    if (row.InputCostPer1M <= 0 && row.OutputCostPer1M <= 0) continue;
    const bool entry = row.Provider == "openrouter" ? openRouterModels.contains(comparable(row.ModelID))
                                                    : makerIds.contains(platform::LowerASCII(row.ModelID));
    if (!entry) continue;
    ++benchmarked;
    EXPECT_GT(row.RankScore, 0) << row.Provider << "/" << row.ModelID;
  }
  EXPECT_GT(benchmarked, 0);
}

TEST_F(ShippedSeed, EveryBenchmarkedModelIsValidPricedAndToolDecided) {
  ASSERT_TRUE(seeded->validator) << seeded->validator.error().message();
  store::Store& st = **seeded->st;
  auto rows = store::GetArtificialAnalysisModels(st);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_FALSE(rows->empty());
  for (const auto& row : *rows) {
    const std::string slug = row["slug"];
    const std::string provider = seedfiles::providerForCreator(row["model_creator_slug"]);
    SCOPED_TRACE(provider + "/" + slug);
    std::string servedBy = provider, servedAs = slug;
    if (!st.Validator().IsValidModel(provider, slug)) {
      servedBy = "openrouter";
      servedAs = st.Validator().FindInOpenRouter(provider, slug);
      // Creators without a provider of their own are matched by similarity,
      // which the consistency test covers; here only OpenRouter's own ids.
      if (servedAs.empty() && !seedfiles::kProviders.count(provider)) continue;
    }
    ASSERT_FALSE(servedAs.empty()) << "no provider list holds the model";
    auto price = store::GetModelPricing(st, servedBy, servedAs);
    EXPECT_TRUE(price) << "no price for " << servedBy << "/" << servedAs;

    if (servedBy == provider) {
      const bool functions = row["supports_functions"];
      EXPECT_EQ(store::GetModelToolCapability(st, provider, slug),
                (store::ToolCapability{functions, true}));
    }
  }
}

}  // namespace
