#include "llm/model_list.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using llm::LLMConfig;
using llm::ModelSpeedCostEntry;

LLMConfig entry(std::string provider, std::string model, int64_t latency = 1000) {
  LLMConfig c;
  c.ID = provider + "/" + model;
  c.Provider = std::move(provider);
  c.Model = std::move(model);
  c.TypicalLatencyMs = latency;
  return c;
}

std::vector<std::string> ids(const std::vector<LLMConfig>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.ID);
  return out;
}

TEST(FilterModelsByAvailableKeys, KeepsProvidersWithKeysIgnoringCaseAndBlanks) {
  const std::map<std::string, std::vector<std::string>> table = {
      {"openai", {"gpt-4o", "gpt-4o-mini"}},
      {"anthropic", {"claude-3-5-sonnet"}},
  };
  const auto list = llm::FilterModelsByAvailableKeys(table, {" OpenAI "});
  ASSERT_EQ(ids(list), (std::vector<std::string>{"openai/gpt-4o", "openai/gpt-4o-mini"}));
  for (const auto& c : list) {
    EXPECT_EQ(c.Provider, "openai");
    EXPECT_EQ(c.TypicalLatencyMs, 1000);
    EXPECT_EQ(c.CostPer1KTokens, 0);
    EXPECT_EQ(c.FreeInputTokens, 0);
    EXPECT_EQ(c.FreeTokenQuotaPeriod, "");
  }
  EXPECT_EQ(list[1].Model, "gpt-4o-mini");
}

TEST(FilterModelsByAvailableKeys, KeepsTheTablesSpellingAndEmptyNames) {
  const std::map<std::string, std::vector<std::string>> table = {{" OpenAI", {"gpt-4o", ""}}};
  const auto list = llm::FilterModelsByAvailableKeys(table, {"openai"});
  ASSERT_EQ(ids(list), (std::vector<std::string>{" OpenAI/gpt-4o", " OpenAI/"}));
  EXPECT_EQ(list[0].Provider, " OpenAI");
  EXPECT_EQ(list[1].Model, "");
}

TEST(FilterModelsByAvailableKeys, EmptyInputsGiveNothing) {
  const std::map<std::string, std::vector<std::string>> table = {{"openai", {"gpt-4o"}}};
  EXPECT_TRUE(llm::FilterModelsByAvailableKeys(table, {}).empty());
  EXPECT_TRUE(llm::FilterModelsByAvailableKeys({}, {"openai"}).empty());
  EXPECT_TRUE(llm::FilterModelsByAvailableKeys(table, {"groq"}).empty());
}

TEST(EnrichWithSpeedCost, CostIsTheMeanPricePerThousandTokens) {
  std::vector<LLMConfig> list = {entry("openai", "gpt-4o")};
  llm::EnrichWithSpeedCost(list, {{.Provider = "openai", .ModelID = "gpt-4o", .InputCostPer1M = 2.5,
                                   .OutputCostPer1M = 10}});
  EXPECT_DOUBLE_EQ(list[0].CostPer1KTokens, 0.00625);
  EXPECT_EQ(list[0].TypicalLatencyMs, 1000);
}

TEST(EnrichWithSpeedCost, LatencyFromMedianSpeed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double speed;
    int64_t want;
  } cases[] = {
      {150, 666}, {3, 10000}, {5000, 50}, {0, 1000}, {-5, 1000}, {nan, 1000}, {1e-300, 10000}, {inf, 50},
  };
  for (const auto& tc : cases) {
    std::vector<LLMConfig> list = {entry("openai", "gpt-4o")};
    llm::EnrichWithSpeedCost(list, {{.Provider = "openai", .ModelID = "gpt-4o", .MedianOutputTokensPerSecond = tc.speed}});
    EXPECT_EQ(list[0].TypicalLatencyMs, tc.want) << "speed " << tc.speed;
  }
}

TEST(EnrichWithSpeedCost, MatchesIgnoringCaseLaterEntryWinsOthersUntouched) {
  std::vector<LLMConfig> list = {entry("openai", "gpt-4o"), entry("groq", "llama3-70b", 777)};
  list[1].CostPer1KTokens = 0.42;
  const auto& back = llm::EnrichWithSpeedCost(
      list, {
                {.Provider = "OpenAI", .ModelID = "GPT-4o", .InputCostPer1M = 1, .OutputCostPer1M = 1},
                {.Provider = "openai", .ModelID = "gpt-4o", .InputCostPer1M = 4, .OutputCostPer1M = 6},
                {.Provider = "anthropic", .ModelID = "llama3-70b", .InputCostPer1M = 9, .OutputCostPer1M = 9},
            });
  EXPECT_EQ(&back, &list);
  EXPECT_DOUBLE_EQ(list[0].CostPer1KTokens, 0.005);
  EXPECT_DOUBLE_EQ(list[1].CostPer1KTokens, 0.42);
  EXPECT_EQ(list[1].TypicalLatencyMs, 777);
}

TEST(ApplyPriceOverride, MatchesModelNameAcrossProvidersLastRowWins) {
  std::vector<LLMConfig> list = {entry("openrouter", "GPT-4o"), entry("groq", "llama3-70b")};
  list[1].CostPer1KTokens = 0.42;
  llm::ApplyPriceOverride(list, {
                                    {.Provider = "openai", .ModelID = "gpt-4o", .InputCostPer1M = 2, .OutputCostPer1M = 2},
                                    {.Provider = "azure", .ModelID = "gpt-4o", .InputCostPer1M = 2.5, .OutputCostPer1M = 10},
                                    {.Provider = "groq", .ModelID = "mixtral", .InputCostPer1M = 9, .OutputCostPer1M = 9},
                                });
  EXPECT_DOUBLE_EQ(list[0].CostPer1KTokens, 0.00625);
  EXPECT_DOUBLE_EQ(list[1].CostPer1KTokens, 0.42);
}

TEST(ApplyPriceOverride, SharedModelNamePricesOnlyTheLaterEntry) {
  std::vector<LLMConfig> list = {entry("openai", "gpt-4o"), entry("azure", "gpt-4o")};
  llm::ApplyPriceOverride(list, {{.ModelID = "gpt-4o", .InputCostPer1M = 1, .OutputCostPer1M = 3}});
  EXPECT_EQ(list[0].CostPer1KTokens, 0);
  EXPECT_DOUBLE_EQ(list[1].CostPer1KTokens, 0.002);
}

TEST(SpeedCostEntriesFromPrices, CarriesEveryPriceAndSpeedInRowOrder) {
  struct PriceRow {
    std::string Provider, ModelID;
    double CachedInputCostPer1M, InputCostPer1M, OutputCostPer1M;
    int MaxContextTokens;
    std::string KnowledgeCutoff;
    double MedianOutputTokensPerSecond, MedianTimeToFirstTokenSeconds;
  };
  const std::vector<PriceRow> rows = {{"openai", "gpt-4o", 1.25, 2.5, 10, 128000, "2023-10", 90, 0.4},
                                      {"groq", "llama3-8b", 0, 0.05, 0.08, 8192, "", 0, 0}};
  const auto entries = llm::SpeedCostEntriesFromPrices(rows);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(nlohmann::json(entries[0]), nlohmann::json::parse(R"({"provider":"openai","model_id":"gpt-4o",
      "input_cost_per_1m":2.5,"output_cost_per_1m":10,"cached_input_cost_per_1m":1.25,"max_context_tokens":128000,
      "median_output_tokens_per_second":90,"median_time_to_first_token_seconds":0.4})"));
  EXPECT_EQ(entries[1].ModelID, "llama3-8b");
}

TEST(ModelSpeedCostEntry, JsonLeavesOutZeroOptionalMembers) {
  const nlohmann::json bare = ModelSpeedCostEntry{.Provider = "openai", .ModelID = "gpt-4o"};
  EXPECT_EQ(bare, nlohmann::json::parse(
                      R"({"provider":"openai","model_id":"gpt-4o","input_cost_per_1m":0,"output_cost_per_1m":0})"));

  const ModelSpeedCostEntry full{.Provider = "p", .ModelID = "m", .InputCostPer1M = 1, .OutputCostPer1M = 2,
                                 .CachedInputCostPer1M = 0.5, .MaxContextTokens = 128000,
                                 .MedianOutputTokensPerSecond = 90, .MedianTimeToFirstTokenSeconds = 0.4};
  const nlohmann::json j = full;
  EXPECT_EQ(j.size(), 8u);
  const auto back = j.get<ModelSpeedCostEntry>();
  EXPECT_EQ(back.MaxContextTokens, 128000);
  EXPECT_DOUBLE_EQ(back.MedianTimeToFirstTokenSeconds, 0.4);
  EXPECT_DOUBLE_EQ(back.CachedInputCostPer1M, 0.5);
}

}  // namespace
