// The start-up's model list over the shipped price data: the provider client
// and the router are built from the same list but priced differently.

#include <gtest/gtest.h>

#include "config/config.h"
#include "keystore/keystore.h"
#include "model_setup.h"
#include "router/router.h"
#include "store/available_models.h"
#include "store/catalogue_seed.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(StartupPrices, ClientKeepsItsProviderPriceWhileTheRouterTakesTheOverride) {
  TempDir work, appdata;
  testsupport::ScopedCwd cwd(work.path());  // the start-up's log lines go to logs/ here
  ScopedEnv local("LOCALAPPDATA", appdata.path().string());
  ScopedEnv app("APPDATA", std::nullopt);
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", "startup-prices-test-key");
  testsupport::WriteFile(appdata / "velnora/keys.json", R"({"groq": "gsk-real-looking-key"})");
  std::filesystem::permissions(appdata / "velnora/keys.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  testing::internal::CaptureStdout();
  auto db = store::NewStore();
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE(store::SeedModelsFromJSON(**db, (testsupport::SourceDir() / "data/model_prices.json").string()));
  // groq serves this model at its own price; the shipped file also prices the
  // same model name under other providers, and the last of those rows is the
  // one the router's override keeps.
  const std::string model = "openai/gpt-oss-120b";
  ASSERT_TRUE(store::RefreshAvailableModels(**db, {{"groq", {model}}}));
  auto keys = keystore::NewStoreWithDB(*db);
  ASSERT_TRUE(keys) << keys.error().message();
  startup::Models built = startup::buildModels(**db, *keys, config::Defaults());
  testing::internal::GetCapturedStdout();

  const auto* groqRow = built.price_db->GetModel("groq", model);
  const auto* lastRow = built.price_db->GetModel("openrouter", model);
  ASSERT_NE(groqRow, nullptr);
  ASSERT_NE(lastRow, nullptr);
  const double groqCost = (groqRow->InputCostPer1M + groqRow->OutputCostPer1M) / 2 / 1000;
  const double overrideCost = (lastRow->InputCostPer1M + lastRow->OutputCostPer1M) / 2 / 1000;
  ASSERT_NE(groqCost, overrideCost) << "the shipped data no longer shows the difference";

  const auto& llms = built.client->LLMs();
  auto it = llms.find("groq/" + model);
  ASSERT_NE(it, llms.end());
  EXPECT_DOUBLE_EQ(it->second.CostPer1KTokens, groqCost);

  auto* rt = dynamic_cast<router::RuleBasedRouter*>(built.router.get());
  ASSERT_NE(rt, nullptr);
  auto meta = rt->FindModelByProviderAndName("groq", model);
  ASSERT_TRUE(meta);
  EXPECT_DOUBLE_EQ(meta->CostPer1KTokens, overrideCost);
  (void)(*db)->Close();
}

}  // namespace
