#include "store/data_repair.h"

#include "support/store_fixture.h"

namespace {

using testsupport::StoreFixture;
using Strings = std::vector<std::string>;

class RepairTest : public StoreFixture {};

// A catalogue in which every repair step has work, and rows each step must leave alone.
constexpr const char* kFixture = R"(
INSERT INTO artificial_analysis_models (aa_id, name, slug, created_at, intelligence_index,
    median_output_tokens_per_second, median_time_to_first_token_seconds, price_input_tokens, price_output_tokens) VALUES
  ('openai/gpt-4o', 'GPT-4o', 'gpt-4o', 't', 73.5, 100, 0.5, 2.5, 10),
  ('gpt-4o', 'GPT-4o plain', 'gpt-4o', 't', 60, 90, 0.6, 2, 8),
  ('p1', 'Plain 1', 'both-plain', 't', NULL, NULL, NULL, NULL, NULL),
  ('p2', 'Plain 2', 'both-plain', 't', NULL, NULL, NULL, NULL, NULL),
  ('anthropic/claude-x', 'Claude X', 'claude-x-other', 't', 50, 50, NULL, NULL, NULL),
  ('bench/bench-only', 'Bench only', 'BENCH-ONLY', 't', NULL, NULL, NULL, 2.5, 10);
INSERT INTO models (provider, model_id, input_cost_per_1m, output_cost_per_1m, cached_input_cost_per_1m,
    max_context_tokens, rank_score, median_output_tokens_per_second, median_time_to_first_token_seconds) VALUES
  ('openai', 'gpt-4o', 2.5, 10, 1.25, 128000, 0, 0, NULL),
  ('openai', 'gpt-4o-mini', 0.15, 0.6, 0, NULL, 1, 1, 1),
  ('openai', 'per-token', 0.0000025, 0.00001, 0.00000125, 1, 1, 1, 1),
  ('openai', 'per-token-b', 0.000001, 0.000002, 0.5, 1, 1, 1, 1),
  ('openai', 'edge-1c', 0.01, 1, 0, 1, 1, 1, 1),
  ('openai', 'zero', 0, 0, 0, 1, 1, 1, 1),
  ('openrouter', 'openai/gpt-4o', 0, 0, 0, 1, 1, 1, 1),
  ('openrouter', 'vendor/bench-only', NULL, NULL, 0.3, 1, 1, 1, 1),
  ('openrouter', 'none/unknown', 0, 0, 0, 1, 1, 1, 1),
  ('anthropic', 'claude-x', 3, 15, 0, 1, 0, 0, 0.9),
  ('openai', 'o3-mini', 1.1, 4.4, 0, NULL, 1, 1, 1),
  ('openai', 'GPT-3.5-turbo', 0.5, 1.5, 0, 0, 1, 1, 1),
  ('qwen', 'qwen-max', 1, 1, 0, NULL, 1, 1, 1),
  ('x', 'a_c', 1, 1, 0, 1000, 1, 1, 1),
  ('x', 'abcdef', 1, 1, 0, NULL, 1, 1, 1);
)";

TEST_F(RepairTest, EveryStepFiresOnceAndASecondRunChangesNothing) {
  ExecScript(kFixture);
  testing::internal::CaptureStdout();
  auto result = store::RepairDataIntegrity(S());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (store::DataRepairResult{1, 2, 2, 2, 3, 2}));
  EXPECT_NE(out.find("[DATA-REPAIR] Complete: deduped=1, costs_normalized=2, or_costs=2, ranks=2, ctx=3, speed=2"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[DATA-REPAIR] Backfilled max_context_tokens for 3 models"), std::string::npos);
  EXPECT_EQ(nlohmann::json(*result).dump(),
            R"({"aa_duplicates_removed":1,"context_tokens_backfilled":3,"costs_normalized":2,)"
            R"("openrouter_costs_fixed":2,"rank_scores_backfilled":2,"speed_data_backfilled":2})");

  // Only the plain id of a slug that also has a qualified id is removed.
  EXPECT_EQ(Rows("SELECT aa_id FROM artificial_analysis_models ORDER BY aa_id"),
            (Strings{"anthropic/claude-x", "bench/bench-only", "openai/gpt-4o", "p1", "p2"}));
  EXPECT_EQ(Rows("SELECT provider, model_id, input_cost_per_1m, output_cost_per_1m, cached_input_cost_per_1m, "
                 "max_context_tokens, rank_score, median_output_tokens_per_second, "
                 "median_time_to_first_token_seconds FROM models ORDER BY id"),
            (Strings{
                "openai|gpt-4o|2.5|10.0|1.25|128000|0.735|100.0|0.5",
                "openai|gpt-4o-mini|0.15|0.6|0.0|128000|1.0|1.0|1.0",           // family match
                "openai|per-token|2.5|10.0|1.25|1|1.0|1.0|1.0",                  // per-token prices converted
                "openai|per-token-b|1.0|2.0|0.5|1|1.0|1.0|1.0",                  // cached 0.5 kept
                "openai|edge-1c|0.01|1.0|0.0|1|1.0|1.0|1.0",                     // 0.01 is not per token
                "openai|zero|0.0|0.0|0.0|1|1.0|1.0|1.0",
                "openrouter|openai/gpt-4o|2.5|10.0|1.25|1|1.0|1.0|1.0",          // from the direct provider
                "openrouter|vendor/bench-only|2.5|10.0|0.3|1|1.0|1.0|1.0",       // from the benchmark, cached kept
                "openrouter|none/unknown|0.0|0.0|0.0|1|1.0|1.0|1.0",
                "anthropic|claude-x|3.0|15.0|0.0|1|0.5|50.0|0.9",                // matched by aa_id; no TTFT kept
                "openai|o3-mini|1.1|4.4|0.0|200000|1.0|1.0|1.0",                 // prefix table
                "openai|GPT-3.5-turbo|0.5|1.5|0.0|16384|1.0|1.0|1.0",
                "qwen|qwen-max|1.0|1.0|0.0|NULL|1.0|1.0|1.0",
                "x|a_c|1.0|1.0|0.0|1000|1.0|1.0|1.0",
                "x|abcdef|1.0|1.0|0.0|NULL|1.0|1.0|1.0",                         // "_" is no wildcard
            }));

  auto again = store::RepairDataIntegrity(S());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, store::DataRepairResult{});
}

TEST_F(RepairTest, AFailedStepIsLoggedAndTheOthersRun) {
  ExecScript(kFixture);
  ExecScript("DROP TABLE artificial_analysis_models");
  testing::internal::CaptureStderr();
  auto result = store::RepairDataIntegrity(S());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->AADuplicatesRemoved, 0);
  EXPECT_EQ(result->CostsNormalized, 2);
  EXPECT_EQ(result->OpenRouterCostsFixed, 1);  // the direct provider price still applies
  EXPECT_EQ(result->ContextTokensBackfilled, 3);
  EXPECT_NE(err.find("[DATA-REPAIR] AA dedup failed: finding duplicate slugs: no such table"), std::string::npos)
      << err;
}

}  // namespace
