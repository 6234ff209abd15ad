#include "router/startup.h"

#include <gtest/gtest.h>

#include "llm/model_list.h"
#include "modeldb/model_db.h"
#include "support/temp_dir.h"

namespace {

// The start-up's path from the catalogue to the router: filter by keys, enrich
// from the price rows, hand the client its copy, reprice the router's list by
// model name, build the router and attach the price database.
TEST(StartupModelList, PriceRowsReachClientAndRouterListsDifferently) {
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());

  auto db = std::make_shared<modeldb::ModelDatabase>();
  db->SetModels({
      {.Provider = "openai", .ModelID = "gpt-4o", .InputCostPer1M = 2.5, .OutputCostPer1M = 10,
       .MedianOutputTokensPerSecond = 150},
      // Another provider's row for the same model name reprices the router's entry only.
      {.Provider = "azure", .ModelID = "GPT-4o", .InputCostPer1M = 5, .OutputCostPer1M = 15},
  });
  db->TotalModels = 2;

  const std::map<std::string, std::vector<std::string>> available = {{"openai", {"gpt-4o"}},
                                                                     {"groq", {"llama3-8b"}}};
  auto list = llm::FilterModelsByAvailableKeys(available, {"openai"});
  const auto entries = llm::SpeedCostEntriesFromPrices(db->Models());
  llm::EnrichWithSpeedCost(list, entries);
  const auto clientCopy = list;
  llm::ApplyPriceOverride(list, entries);

  config::ScoringConfig scoring;
  scoring.BehaviorShareDefault = 0.75;
  scoring.MLCompositeScale = 1.0;
  auto r = router::NewRuleBasedRouter(list, router::RouterConfigFromScoring(scoring));
  r->SetModelDB(db);

  ASSERT_EQ(clientCopy.size(), 1u);
  EXPECT_DOUBLE_EQ(clientCopy[0].CostPer1KTokens, 0.00625);
  EXPECT_EQ(clientCopy[0].TypicalLatencyMs, 666);

  const auto meta = r->ModelMetaByID("openai/gpt-4o");
  ASSERT_TRUE(meta);
  EXPECT_DOUBLE_EQ(meta->CostPer1KTokens, 0.01);
  EXPECT_EQ(meta->TypicalLatencyMs, 666);
  EXPECT_EQ(r->ModelDB(), db);
  EXPECT_EQ(r->MLCompositeScale(), 1.0);
  EXPECT_EQ(r->Config().DefaultBehaviorShare, 0.75);
}

}  // namespace
