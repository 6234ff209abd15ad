/*
 * Checks the behavior ranker's pieces. ExtractFeatures builds a named FeatureTable whose entries
 * from index 11 on are 0/1 category and model-family flags. NormalizeScore squashes a raw ranker
 * score into (0, 1). GetRanker loads a tree model and its feature config from the directories
 * given to ResetRankerForTesting, and keeps a failed load until the next reset.
 */
#include "ml/behavior/behavior.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ml_support.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Category flags match the category string exactly, so "Code" sets no flag. Family flags ignore
// case and can fire together: "gemma-mai" sets both fam_gemma and fam_mai, while "o3-mini" sets
// fam_o3 without fam_gpt.
TEST(RankerFeatures, CategoryAndFamilyFlags) {
  struct Case {
    const char* category;
    const char* model;
    std::vector<std::string> set;  // every flag that must be 1
  } cases[] = {
      {"code_generation", "gpt-4o", {"cat_code", "fam_gpt"}},
      {"Code", "openai/o3-mini", {"fam_o3"}},
      {"creative_writing", "QWEN2.5-72B", {"cat_creative_writing", "fam_qwen"}},
      {"math", "google/gemma-mai-7b", {"cat_math", "fam_gemma", "fam_mai"}},
      {"chat", "\xE2\x84\xAAIMI-k2", {"cat_chat", "fam_kimi"}},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& c : cases) {
    const auto t = behavior::ExtractFeatures(1000, 3, 0.01, 500, 200, c.category, c.model, 0.6, 40, 0.7, 10);
    for (size_t i = 11; i < behavior::kFeatureNames.size(); ++i) {
      std::string name(behavior::kFeatureNames[i]);
      bool want = std::find(c.set.begin(), c.set.end(), name) != c.set.end();
      EXPECT_EQ(t.values[i], want ? 1.0 : 0.0) << c.category << " " << c.model << " " << name;
    }
  }
  const auto t = behavior::ExtractFeatures(1000, 3, 0.01, 500, 200, "chat", "x", 0.6, 40, 0.7, 10);
  // The expected cost works out to 450 / 1000 × 0.01 = 0.0045; the 200 and the 0.01 are the fifth
  // and third arguments.
  EXPECT_DOUBLE_EQ(*t.Get("est_cost_cents"), (250.0 + 200) / 1000 * 0.01);
  // Latency and the category model count come back unchanged from the fourth and last arguments.
  EXPECT_EQ(t.Get("est_latency_ms"), 500.0);
  EXPECT_EQ(t.Get("cat_model_count"), 10.0);
}

TEST(RankerScore, NormalizeCentresOnHalf) {
  EXPECT_EQ(behavior::NormalizeScore(0), 0.5);
  // A raw 5 maps to 1 / (1 + e^-1), about 0.731.
  EXPECT_NEAR(behavior::NormalizeScore(5), 1 / (1 + std::exp(-1.0)), 1e-15);
  // Strictly inside (0, 1) however far the raw score lies.
  for (double raw : {-1e6, -1000.0, -200.0, 200.0, 1000.0, 1e6, -HUGE_VAL, HUGE_VAL}) {
    // In double precision 1 / (1 + e^-40) already rounds to exactly 1, so staying strictly below 1
    // at 200 and beyond, and for the infinities, takes more than a bare logistic.
    const double v = behavior::NormalizeScore(raw);
    EXPECT_GT(v, 0) << raw;
    EXPECT_LT(v, 1) << raw;
  }
  EXPECT_LT(behavior::NormalizeScore(-1000), behavior::NormalizeScore(-10));
  EXPECT_GT(behavior::NormalizeScore(1000), behavior::NormalizeScore(10));
}

TEST(RankerLoad, ModelWithoutFeatureDescriptionDoesNotLoad) {
  TempDir dir;
  WriteFile(dir / "router_ranker_model.json", R"({"base_score": 0.25, "trees": []})");
  behavior::ResetRankerForTesting({dir.path().string()});
  // The first call after a reset attempts the load and reports why every path failed; here the
  // feature config is missing beside the model.
  auto first = behavior::GetRanker();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(),
            fmt::format("could not load behavior ranker from any path: open {}/router_ranker_feature_config.json: "
                        "No such file or directory",
                        dir.path().string()));
  // The failure is kept: a second call does not retry and only says the ranker is not loaded.
  auto second = behavior::GetRanker();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "behavior ranker not loaded");
  // A default-constructed Ranker predicts 0 for any features.
  behavior::Ranker unloaded;
  EXPECT_EQ(unloaded.Predict(behavior::ExtractFeatures(1, 1, 1, 1, 1, "chat", "gpt", 1, 1, 1, 1)), 0);

  // With the config present, an ensemble of no trees predicts its base_score of 0.25, even from an
  // empty FeatureTable.
  WriteFile(dir / "router_ranker_feature_config.json", R"({"feature_order": ["prompt_len"], "feature_count": 1})");
  behavior::ResetRankerForTesting({dir.path().string()});
  auto loaded = behavior::GetRanker();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)->Predict(behavior::FeatureTable{}), 0.25);
}

TEST(ShippedRanker, IsNeutral) {
  // The shipped ranker gives a raw 0 here, which normalizes to exactly 0.5, the neutral midpoint.
  behavior::ResetRankerForTesting({(mltest::ModelsDir() / "BehaviorBonus").string()});
  auto r = behavior::GetRanker();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto t = behavior::ExtractFeatures(2000, 4, 0.03, 800, 500, "code_generation", "claude-3.5", 0.7, 100, 0.8, 20);
  EXPECT_EQ((*r)->Predict(t), 0);
  EXPECT_EQ(behavior::NormalizeScore((*r)->Predict(t)) - 0.5, 0);
}

}  // namespace
