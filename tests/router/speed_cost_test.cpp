#include "router/speed_cost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "router/router.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(ParseFloatOrNA, ReadsNumbersAndLeadingDecimals) {
  struct Case {
    json value;
    double want;
  } cases[] = {
      {json(), 0},
      {json("NA"), 0},
      {json("na"), 0},
      {json("N/A"), 0},
      {json(""), 0},
      {json("abc"), 0},
      {json("12.5"), 12.5},
      {json("12.5 tok/s"), 12.5},
      {json("-4"), -4},
      {json(".5"), 0.5},
      {json("3e2x"), 300},
      {json("7e"), 7},
      {json(" 1"), 0},
      {json(3), 3},
      {json(2.75), 2.75},
      {json(true), 0},
      {json::array({1}), 0},
      {json::object({{"v", 1}}), 0},
  };
  for (const auto& tc : cases) {
    EXPECT_DOUBLE_EQ(router::parseFloatOrNA(tc.value), tc.want) << tc.value.dump();
  }
}

TEST(LoadModelSpeedCost, DecodesNumbersTextsAndNulls) {
  TempDir dir;
  WriteFile(dir / "speed.json", R"([
    {"provider": "openai", "model_id": "gpt-4o", "input_cost_per_1m": 2.5, "output_cost_per_1m": "10",
     "cached_input_cost_per_1m": null, "max_context_tokens": "128000", "median_output_tokens_per_second": "NA",
     "median_time_to_first_token_seconds": 0.45, "extra": true},
    {"provider": "groq", "model_id": "llama3-8b"}
  ])");
  const auto list = router::LoadModelSpeedCost((dir / "speed.json").string());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const auto& a = (*list)[0];
  EXPECT_EQ(a.Provider, "openai");
  EXPECT_EQ(a.ModelID, "gpt-4o");
  EXPECT_EQ(a.InputCostPer1M, 2.5);
  EXPECT_EQ(a.OutputCostPer1M, 10);
  EXPECT_EQ(a.CachedInputCostPer1M, 0);
  EXPECT_EQ(a.MaxContextTokens, 128000);
  EXPECT_EQ(a.MedianOutputTokensPerSecond, 0);
  EXPECT_EQ(a.MedianTimeToFirstTokenSeconds, 0.45);
  EXPECT_EQ((*list)[1].ModelID, "llama3-8b");
  EXPECT_EQ((*list)[1].InputCostPer1M, 0);
}

TEST(LoadModelSpeedCost, ReportsOpenAndDecodeFailures) {
  TempDir dir;
  const auto missing = router::LoadModelSpeedCost((dir / "none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(platform::code::kNotFound));
  EXPECT_EQ(missing.error().message(), "open " + (dir / "none.json").string() + ": No such file or directory");

  for (const char* bad : {"[{", R"({"provider": "openai"})", R"([{"provider": 7}])", "[3]"}) {
    WriteFile(dir / "bad.json", bad);
    EXPECT_FALSE(router::LoadModelSpeedCost((dir / "bad.json").string())) << bad;
  }
}

TEST(FindModelSpeedCost, FirstMatchIgnoringCase) {
  const std::vector<router::ModelSpeedCost> list = {
      {.Provider = "groq", .ModelID = "llama3-8b", .InputCostPer1M = 1},
      {.Provider = "OpenAI", .ModelID = "GPT-4o", .InputCostPer1M = 2},
      {.Provider = "openai", .ModelID = "gpt-4o", .InputCostPer1M = 3},
  };
  const auto hit = router::FindModelSpeedCost(list, "openai", "gpt-4O");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->InputCostPer1M, 2);
  EXPECT_FALSE(router::FindModelSpeedCost(list, "groq", "gpt-4o"));
  EXPECT_FALSE(router::FindModelSpeedCost({}, "openai", "gpt-4o"));
}

TEST(LoadSpeedCostData, ReplacesTheTableOnlyOnSuccess) {
  TempDir dir;
  WriteFile(dir / "speed.json", R"([{"provider": "openai", "model_id": "gpt-4o"}])");
  router::RuleBasedRouter r({}, {});
  ASSERT_TRUE(r.LoadSpeedCostData((dir / "speed.json").string()));
  ASSERT_EQ(r.SpeedCostData().size(), 1u);

  WriteFile(dir / "broken.json", "not json");
  EXPECT_FALSE(r.LoadSpeedCostData((dir / "broken.json").string()));
  EXPECT_FALSE(r.LoadSpeedCostData((dir / "missing.json").string()));
  EXPECT_EQ(r.SpeedCostData().size(), 1u);
}

}  // namespace
