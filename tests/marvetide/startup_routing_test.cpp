// The router the start-up builds over the shipped data routes real prompts to
// models of its own list, under every priority.

#include <gtest/gtest.h>

#include "catalogue_seed.h"
#include "config/config.h"
#include "keystore/keystore.h"
#include "model_setup.h"
#include "platform/file.h"
#include "router/router.h"
#include "store/available_models.h"
#include "store/catalogue_seed.h"
#include "store/prefs.h"
#include "support/store_fixture.h"

namespace {

// Prepares a store for the start-up's router. It seeds the catalogue from the shipped data, fills
// available_models from the shipped provider lists, and loads a keystore with one real and one
// placeholder key. It also loads a config from a written config.yaml.
class StartupRouting : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    std::error_code ec;
    std::filesystem::create_symlink(testsupport::SourceDir() / "data", work_.path() / "data", ec);
    // Here a failed link stops SetUp, because seeding and config loading read data/ relative to
    // the new working directory.
    ASSERT_FALSE(ec) << ec.message();
    testsupport::WriteFile(work_ / "config.yaml",
                           "scoring:\n  behavior_share_default: 0.75\n  ml_composite_scale: 1.0\n"
                           "  per_arena_weights:\n    code: [0.5, 0.25, 0.25]\n");
    // The working directory changes only after data/ and config.yaml are in place. Every relative
    // path below resolves against work_.
    cwd_.emplace(work_.path());

    // Stdout is captured only to keep the seeder's output out of the test log.
    testing::internal::CaptureStdout();
    startup::seedCatalogue(S(), false);
    testing::internal::GetCapturedStdout();
    // What a provider-list refresh would write, from the shipped provider lists.
    auto bytes = platform::ReadWholeFile("data/modelid_provider_fetched.json");
    ASSERT_TRUE(bytes.has_value());
    auto lists = store::parseProviderModelsData(*bytes);
    ASSERT_TRUE(lists.has_value());
    store::AvailableModels table;
    // Groups the model IDs by provider into the shape RefreshAvailableModels takes.
    for (const auto& m : lists->Models) table[m.Provider].push_back(m.ID);
    testing::internal::CaptureStdout();
    const auto refreshed = store::RefreshAvailableModels(S(), table);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(refreshed.has_value());

    testsupport::WriteFile(work_ / "keys.json", R"({"openai": "sk-test-openai", "groq": "placeholder-groq"})");
    keys_ = std::make_shared<keystore::Store>(work_ / "keys.json");
    // load must succeed, so a bad keys.json fails SetUp rather than the routing test.
    ASSERT_TRUE(keys_->load().has_value());
    auto cfg = config::LoadConfig("config.yaml");
    ASSERT_TRUE(cfg.has_value());
    cfg_ = *cfg;
  }
  void TearDown() override {
    // The working directory is restored before the base class tears down the store.
    cwd_.reset();
    StoreFixture::TearDown();
  }

  testsupport::TempDir work_;
  std::optional<testsupport::ScopedCwd> cwd_;
  std::shared_ptr<keystore::Store> keys_;
  config::Config cfg_;
};

TEST_F(StartupRouting, RoutesEveryPromptToAModelOfItsListUnderEachPriority) {
  testing::internal::CaptureStdout();
  auto built = startup::buildModels(S(), keys_, cfg_);
  testing::internal::GetCapturedStdout();
  auto* r = dynamic_cast<router::RuleBasedRouter*>(built.router.get());
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->ModelDB(), nullptr);
  // ml_composite_scale from the written config.yaml must reach the router.
  EXPECT_EQ(r->Config().MLCompositeScale, 1.0);

  size_t cloud = 0, local = 0;
  for (const auto& m : r->Models()) {
    if (m.Local) {
      ++local;
    } else {
      ++cloud;
      EXPECT_EQ(m.Provider, "openai") << m.ID;  // only the provider with a real key
    }
  }
  EXPECT_GT(cloud, 10u);
  // Exactly 22 local models and more than 10 cloud ones are what the data seeded in SetUp yields.
  EXPECT_EQ(local, 22u);

  std::string longAnalysis = "Compare the trade-offs of three database designs for an order system. ";
  // Forty repetitions make a long prompt, so the set covers a greeting, code, maths, a long
  // analysis and a raw tool-call JSON body.
  for (int i = 0; i < 40; ++i) longAnalysis += "Consider latency, cost and consistency because each choice matters. ";
  const std::string prompts[] = {
      "hello!",
      "Fix this:\n```python\ndef f(x):\n    return x +\n```",
      "Solve 3x + 7 = 22 for x",
      longAnalysis,
      R"({"model":"gpt-4o","tool_choice":"auto","messages":[{"role":"user","content":"weather in Oslo"}]})",
  };
  // Every priority is crossed with every prompt. Each route must name a model the router knows,
  // TopCandidates must give exactly three, and the detected complexity must lie within [0, 1].
  for (const auto* priority : {"balanced", "fast", "cheap", "accurate", "local_first", "quality", "cost"}) {
    auto p = store::DefaultUserPrefs();
    p.Priority = priority;
    for (const auto& prompt : prompts) {
      auto id = r->RouteWithPrefs(prompt, "auto", "alice", p);
      ASSERT_TRUE(id.has_value()) << priority << ": " << id.error().message();
      EXPECT_TRUE(r->ModelMetaByID(*id).has_value()) << priority << " chose " << *id;
      auto top = r->TopCandidates(prompt, priority, p, 3);
      ASSERT_TRUE(top.has_value());
      EXPECT_EQ(top->size(), 3u);
      const auto cc = r->DetectCategoryComplexity(prompt);
      EXPECT_TRUE(cc.UsedV3);
      EXPECT_GE(cc.Complexity, 0);
      EXPECT_LE(cc.Complexity, 1);
    }
  }

  // Only local: a local model; a disallowed winner is never returned.
  auto p = store::DefaultUserPrefs();
  p.OnlyLocal = true;
  // With OnlyLocal set, the code prompt must go to a model whose metadata is marked Local.
  auto id = r->RouteWithPrefs(prompts[1], "auto", "alice", p);
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(r->ModelMetaByID(*id)->Local);
  p.OnlyLocal = false;
  const auto first = r->RouteWithPrefs(prompts[1], "auto", "alice", p).value();
  // Banning the first winner and routing the same prompt again must give a different model.
  p.DisallowedModels = std::vector<std::string>{first};
  const auto second = r->RouteWithPrefs(prompts[1], "auto", "alice", p).value();
  EXPECT_NE(second, first);
}

}  // namespace
