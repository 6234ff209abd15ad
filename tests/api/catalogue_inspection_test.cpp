// The catalogue inspection and repair routes over a real store.

#include <gtest/gtest.h>

#include <set>

#include "support/management_fixture.h"
#include "store/catalogue_seed.h"
#include "store/custom_models.h"
#include "support/fake_provider.h"

namespace {

using apitest::ManagementFixture;
using nlohmann::json;

// Tests the catalogue inspection, reseed, repair and pool preview routes against a real store
// inside a temporary working directory. The fixture switches the working directory and several
// environment variables for the test's lifetime, so the relative seed file path resolves inside
// the directory and no local runtime is found. Generated benchmark files give model i an
// intelligence index of 10 * i, so the last model ranks highest. Tests seed the store directly,
// then check what the HTTP routes report and which callers they refuse.
std::string benchmarkFile(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"id", "id-" + std::to_string(i)},
                    {"name", "Model " + std::to_string(i)},
                    {"slug", "model-" + std::to_string(i)},
                    {"evaluations", {{"artificial_analysis_intelligence_index", 10 * i}}}});
  }
  return list.dump();
}

class CatalogueInspection : public ManagementFixture {
 protected:
  testsupport::TempDir work_;
  // The working directory moves into the temp dir, so the reseed route's relative data/ path lands
  // there and not in the source tree.
  testsupport::ScopedCwd cwd_{work_.path()};
  // The pool preview lists local runtimes: nothing may answer there.
  testsupport::ScopedEnv ollama_{"OLLAMA_API_BASE", testsupport::FakeProvider::UnreachableURL()};
  testsupport::ScopedEnv llama_{"LLAMA_CPP_API_BASE", testsupport::FakeProvider::UnreachableURL()};
  // An empty PATH keeps the preview from finding any runtime binaries.
  testsupport::ScopedEnv path_{"PATH", "/nonexistent"};
};

TEST_F(CatalogueInspection, AnEmptyTableListsNothingAndFindsNoSlug) {
  auto list = CallAs("GET", "/api/models/artificial-analysis", "");
  EXPECT_EQ(list.status, 200);
  // An empty table lists models as null, not as an empty array.
  EXPECT_EQ(list.body, json::parse(R"({"total": 0, "models": null})"));
  auto one = CallAs("GET", "/api/models/artificial-analysis/gpt-4o", "");
  EXPECT_EQ(one.status, 404);
  EXPECT_EQ(one.body, json::parse(R"({"error": "model not found: gpt-4o"})"));
}

TEST_F(CatalogueInspection, ReseedReplacesTheTableFromTheShippedFile) {
  AddAccount("alice");
  auto missing = CallAs("POST", "/api/models/artificial-analysis/reseed", "alice");
  // Before the shipped file exists in the working directory, reseed fails with 500 and a prefixed
  // message.
  EXPECT_EQ(missing.status, 500);
  EXPECT_TRUE(missing.body["error"].get<std::string>().starts_with("reseed failed: ")) << missing.raw;

  ASSERT_TRUE(store::ForceSeedArtificialAnalysisModels(S(), File("five.json", benchmarkFile(5))));
  testsupport::WriteFile(work_ / "data/artificialanalysis_models_original.json", benchmarkFile(3));
  auto r = CallAs("POST", "/api/models/artificial-analysis/reseed", "alice");
  ASSERT_EQ(r.status, 200) << r.raw;
  // The reply counts rows before and after: 5 seeded directly, then 3 from the shipped file.
  EXPECT_EQ(r.body, json::parse(R"({"success": true, "count_before": 5, "count_after": 3, "data_repaired": false,
                                    "source": "data/artificialanalysis_models_original.json"})"));

  auto list = CallAs("GET", "/api/models/artificial-analysis", "");
  EXPECT_EQ(list.body["total"], 3);
  // With three models the indexes are 0, 10 and 20, so model-2 comes first.
  EXPECT_EQ(list.body["models"][0]["slug"], "model-2");  // highest intelligence index first
  auto one = CallAs("GET", "/api/models/artificial-analysis/model-1", "");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body["name"], "Model 1");
  // Reseed needs a caller: with an empty one the route answers 401.
  EXPECT_EQ(CallAs("POST", "/api/models/artificial-analysis/reseed", "").status, 401);
}

TEST_F(CatalogueInspection, RepairWithNothingToFixCountsNothing) {
  AddAccount("alice");
  auto r = CallAs("POST", "/api/models/repair", "alice");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["success"], true);
  // Every counter in the repair result is zero when there is nothing to repair, and exactly six
  // are reported.
  for (const auto& [name, value] : r.body["result"].items()) EXPECT_EQ(value, 0) << name;
  EXPECT_EQ(r.body["result"].size(), 6u);
  EXPECT_EQ(CallAs("POST", "/api/models/repair", "").status, 401);
}

TEST_F(CatalogueInspection, PoolPreviewCountsWhatItShows) {
  AddAccount("alice");
  AddAccount("bob");
  auto missing = CallAs("GET", "/api/models/unified-pool/preview", "alice");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["error"], "user_id query parameter is required");
  // Two checked endpoints of alice and one of bob: alice's pool is exactly hers.
  for (const auto& [user, id] : {std::pair{"alice", "custom-aaaaaaaaaaa1"}, std::pair{"alice", "custom-aaaaaaaaaaa2"},
                                 std::pair{"bob", "custom-bbbbbbbbbbb1"}}) {
    store::UserCustomModelWithKey m;
    m.UserID = user;
    m.ModelID = id;
    m.ProviderType = "openai";
    m.BaseURL = "http://127.0.0.1:1";
    m.ModelName = std::string("house-") + id;
    m.LastValidatedLatencyMs = 120;
    ASSERT_TRUE(store::AddUserCustomModel(S(), m));
  }
  auto r = CallAs("GET", "/api/models/unified-pool/preview?user_id=alice", "alice");
  ASSERT_EQ(r.status, 200) << r.raw;
  // Bob's endpoint is left out: the count covers only the two that were added for alice.
  EXPECT_EQ(r.body["count"], 2);
  std::set<std::string> shown;
  for (const auto& c : r.body["pool"]) shown.insert(c.value("provider_model_id", ""));
  EXPECT_EQ(shown, (std::set<std::string>{"custom-aaaaaaaaaaa1", "custom-aaaaaaaaaaa2"})) << r.raw;
  EXPECT_TRUE(r.body["diagnostics"].is_object());
  // Alice may preview only her own pool. Asking for bob's gets 403.
  EXPECT_EQ(CallAs("GET", "/api/models/unified-pool/preview?user_id=bob", "alice").status, 403);
}

}  // namespace
