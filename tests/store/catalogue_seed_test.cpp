#include "store/catalogue_seed.h"

#include "support/store_fixture.h"
#include "store/catalogue_lookup.h"

namespace {

using testsupport::StoreFixture;

class SeedTest : public StoreFixture {};

constexpr const char* kPriceArray = R"([
  {"provider": "openai", "model_id": "gpt-4o", "input_cost_per_1m": 2.5, "output_cost_per_1m": 10,
   "cached_input_cost_per_1m": 1.25, "max_context_tokens": 128000.9, "knowledge_cutoff": "2023-10",
   "supports_vision": true, "median_output_tokens_per_second": 90, "median_time_to_first_token_seconds": 0.4,
   "rank_score": 0.9},
  {"provider": "anthropic", "model": "claude-x", "input_cost_per_1m": "3"},
  {"provider": "mistral", "model_id": "", "slug": "mistral-small"},
  {"provider": "nobody"}
])";

TEST_F(SeedTest, PriceFileFormsSeedTheSameRows) {
  const std::string want_rows[] = {
      "anthropic|claude-x|0.0|0.0|0.0|0||0|0.0",
      "mistral|mistral-small|0.0|0.0|0.0|0||0|0.0",
      "openai|gpt-4o|1.25|2.5|10.0|128000|2023-10|1|0.0",
  };
  for (std::string form : {std::string(kPriceArray), std::string(R"({"version": 2, "models": )") + kPriceArray + "}"}) {
    SCOPED_TRACE(form.substr(0, 12));
    ExecScript("DELETE FROM models");
    testing::internal::CaptureStdout();
    auto r = store::SeedModelsFromJSON(S(), File("prices.json", form));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_NE(out.find("[DEBUG] Filtered to 3 valid models (excluded 1 with empty ModelID)\n"), std::string::npos);
    EXPECT_NE(out.find("[DEBUG] Transaction committed successfully\n"), std::string::npos);
    // Rank score 0 whatever the file says; the cut-off is empty text, never NULL.
    EXPECT_EQ(Rows("SELECT provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, output_cost_per_1m, "
                   "max_context_tokens, knowledge_cutoff, supports_vision, rank_score FROM models ORDER BY provider"),
              std::vector<std::string>(std::begin(want_rows), std::end(want_rows)));
  }
}

TEST_F(SeedTest, PriceFileFailuresLeaveTheTableEmpty) {
  struct Case {
    std::string name, content, want;
  } cases[] = {
      {"no models key", R"({"data": []})", "JSON does not contain 'models' key"},
      {"neither form", R"("text")", "failed to parse JSON as array or object: "},
      {"broken json", R"([{"provider": )", "failed to parse JSON as array or object: "},
      {"wrapper not a list", R"({"models": {"a": 1}})", "failed to parse models from wrapper: "},
      {"repeated pair",
       R"([{"provider": "openai", "model_id": "gpt-4o"}, {"provider": "openai", "model_id": "gpt-4o"}])",
       "failed to insert model gpt-4o: UNIQUE constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    auto r = store::SeedModelsFromJSON(S(), File("prices.json", c.content));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want) << r.error().message();
    EXPECT_EQ(One("SELECT COUNT(*) FROM models"), "0");
  }
  auto missing = store::SeedModelsFromJSON(S(), (dir_.path() / "absent.json").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("failed to read JSON file: open ")) << missing.error().message();
}

TEST_F(SeedTest, SeedingTwiceSeedsNothingNewAndSkipsWithoutTheFile) {
  std::string prices = File("prices.json", kPriceArray);
  std::string bench = File("bench.json", R"([{"id": "a1", "name": "A", "slug": "a"}])");
  std::string providers = File("providers.json", R"({"scraped_at": "t", "models": [{"provider": "x", "id": "m"}]})");
  ASSERT_TRUE(store::SeedModelsFromJSON(S(), prices));
  ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), bench));
  ASSERT_TRUE(store::SeedProviderModels(S(), providers));
  auto before = Rows("SELECT id, model_id FROM models UNION ALL SELECT id, aa_id FROM artificial_analysis_models "
                     "UNION ALL SELECT id, model_id FROM provider_models");

  std::filesystem::remove(prices);
  std::filesystem::remove(bench);
  std::filesystem::remove(providers);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(store::SeedModelsFromJSON(S(), prices));
  EXPECT_TRUE(store::SeedArtificialAnalysisModels(S(), bench));
  EXPECT_TRUE(store::SeedProviderModels(S(), providers));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DEBUG] Database already contains 3 models, skipping seeding\n"), std::string::npos);
  EXPECT_NE(out.find("[DEBUG] Database already contains 1 artificial analysis models, skipping seeding\n"),
            std::string::npos);
  EXPECT_NE(out.find("[DEBUG] Database already contains 1 provider models, skipping seeding\n"), std::string::npos);
  EXPECT_EQ(Rows("SELECT id, model_id FROM models UNION ALL SELECT id, aa_id FROM artificial_analysis_models "
                 "UNION ALL SELECT id, model_id FROM provider_models"),
            before);
}

TEST_F(SeedTest, BenchmarkPlainFileWithKeysInAnyCase) {
  std::string path = File("bench.json", R"([
    {"ID": "openai/gpt-4o", "Name": "GPT-4o", "SLUG": "gpt-4o",
     "Model_Creator": {"id": "c1", "name": "OpenAI", "slug": "openai"}, "supports_functions": true,
     "evaluations": {"gpqa": 0.5, "artificial_analysis_intelligence_index": 70, "GPQA": 9, "unknown": 1},
     "pricing": {"price_1m_blended_3_to_1": 4.4, "price_1m_input_tokens": 2.5, "price_1m_output_tokens": 10},
     "median_output_tokens_per_second": 100, "median_time_to_first_token_seconds": 0.5,
     "median_time_to_first_answer_token": 0.7, "extra": [1, 2]},
    {"id": "dup", "name": "First", "slug": "s1"},
    {"id": "dup", "name": "Second", "slug": "s2"}
  ])");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), path));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DEBUG] Successfully inserted 3 out of 3 artificial analysis models\n"), std::string::npos);
  EXPECT_NE(out.find("[DEBUG] Artificial analysis model seeding completed with 2 models\n"), std::string::npos);

  // Evaluation keys match exactly; absent benchmarks store 0, not NULL; the later duplicate id wins.
  EXPECT_EQ(Rows("SELECT aa_id, name, slug, model_creator_name, model_creator_slug, supports_functions, gpqa, hle, "
                 "intelligence_index, price_blended_3_to_1, price_input_tokens, price_output_tokens, "
                 "median_output_tokens_per_second, median_time_to_first_token_seconds, "
                 "median_time_to_first_answer_token, data_source FROM artificial_analysis_models ORDER BY aa_id"),
            (std::vector<std::string>{"dup|Second|s2|||0|0.0|0.0|0.0|0.0|0.0|0.0|0.0|0.0|0.0|NULL",
                                      "openai/gpt-4o|GPT-4o|gpt-4o|OpenAI|openai|1|0.5|0.0|70.0|4.4|2.5|10.0|100.0|0.5|"
                                      "0.7|NULL"}));
  EXPECT_EQ(One("SELECT COUNT(*) FROM artificial_analysis_models WHERE created_at = ''"), "0");
}

TEST_F(SeedTest, BenchmarkRawOutputSection) {
  std::string path = File("raw_output.json", R"({"artificial_analysis": {"entries": [
    {"source_id": "src-1", "provider": "  Meta ", "slug": "llama-4", "name": "Llama 4",
     "metadata": {"evaluations": {"mmlu_pro": 0.8}, "pricing": {"price_1m_input_tokens": 0.2},
                  "median_output_tps": 150, "median_ttft": 0.3}},
    {"source_id": "src-2", "slug": "", "name": "No Provider"},
    {"source_id": "src-3", "provider": "x"}
  ]}, "provider_catalog": {}})");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), path));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Rows("SELECT aa_id, name, slug, model_creator_name, model_creator_slug, supports_functions, mmlu_pro, "
                 "price_input_tokens, median_output_tokens_per_second, median_time_to_first_token_seconds, "
                 "median_time_to_first_answer_token FROM artificial_analysis_models ORDER BY aa_id"),
            (std::vector<std::string>{"src-1|Llama 4|llama-4|Meta|Meta|0|0.8|0.2|150.0|0.3|0.3",
                                      "src-2|No Provider||unknown|unknown|0|0.0|0.0|0.0|0.0|0.0"}));
}

TEST_F(SeedTest, BenchmarkParseFailures) {
  struct Case {
    std::string name, content, want;
  } cases[] = {
      {"empty array", "[]", "failed to parse JSON: JSON does not contain artificial analysis entries"},
      {"no section", R"({"other": 1})", "failed to parse JSON: JSON does not contain artificial analysis entries"},
      {"only nameless entries", R"({"artificial_analysis": {"entries": [{"source_id": "x"}]}})",
       "failed to parse JSON: JSON does not contain artificial analysis entries"},
      {"wrong type in section", R"({"artificial_analysis": {"entries": [{"slug": 5}]}})",
       "failed to parse JSON: cannot unmarshal number into field slug of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    auto r = store::SeedArtificialAnalysisModels(S(), File("bench.json", c.content));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
  // A plain entry with a wrongly typed key makes the plain form fail; without a section that is the end.
  auto wrong = store::parseArtificialAnalysisModels(R"([{"id": "a", "supports_functions": "yes"}])");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "JSON does not contain artificial analysis entries");
}

TEST_F(SeedTest, ForcedBenchmarkReseedReplacesTheTable) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(store::SeedArtificialAnalysisModels(
      S(), File("old.json", R"([{"id": "old-1", "name": "Old", "slug": "old"}, {"id": "keep", "name": "K", "slug": "k"}])")));
  std::string fresh = File("new.json", R"([{"id": "keep", "name": "Kept", "slug": "k"}, {"id": "n", "name": "N", "slug": "n"}])");
  ASSERT_TRUE(store::SeedArtificialAnalysisModels(S(), fresh));  // not forced: nothing changes
  EXPECT_EQ(Rows("SELECT aa_id, name FROM artificial_analysis_models ORDER BY aa_id"),
            (std::vector<std::string>{"keep|K", "old-1|Old"}));
  ASSERT_TRUE(store::ForceSeedArtificialAnalysisModels(S(), fresh));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(force=true)"), std::string::npos);
  EXPECT_EQ(Rows("SELECT aa_id, name FROM artificial_analysis_models ORDER BY aa_id"),
            (std::vector<std::string>{"keep|Kept", "n|N"}));
}

TEST_F(SeedTest, ProviderFileForms) {
  struct Case {
    std::string name, content;
    std::vector<std::string> want;
  } cases[] = {
      {"plain, file-level scrape time",
       R"({"scraped_at": "2025-01-01T00:00:00Z", "total": 2, "models": [
           {"provider": "openai", "id": "gpt-4o", "owned_by": "system", "created": 1700000000,
            "scraped_at": "ignored"},
           {"PROVIDER": "groq", "ID": "llama"}]})",
       {"groq|llama||0|2025-01-01T00:00:00Z", "openai|gpt-4o|system|1700000000|2025-01-01T00:00:00Z"}},
      {"raw output",
       R"({"provider_catalog": {"scraped_at": "s", "total_models": 3, "entries": [
           {"provider": "mistral", "model_id": "  ", "name": " mistral-large ", "owned_by": "m", "created": 5},
           {"provider": "", "model_id": "skipped"},
           {"provider": "openai", "model_id": " o3 "}]}})",
       {"mistral|mistral-large|m|5|s", "openai|o3||0|s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecScript("DELETE FROM provider_models");
    testing::internal::CaptureStdout();
    auto r = store::SeedProviderModels(S(), File("providers.json", c.content));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(Rows("SELECT provider, model_id, owned_by, created, scraped_at FROM provider_models ORDER BY provider"),
              c.want);
  }
}

TEST_F(SeedTest, ProviderParseFailures) {
  struct Case {
    std::string name, content, want;
  } cases[] = {
      {"empty plain list", R"({"scraped_at": "s", "models": []})", "JSON does not contain provider models"},
      {"fractional stamp in the section", R"({"provider_catalog": {"entries": [{"provider": "a", "created": 1.5}]}})",
       "cannot unmarshal number into field created of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store::parseProviderModelsData(c.content);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
  testing::internal::CaptureStdout();
  auto r = store::SeedProviderModels(S(), File("providers.json", R"({"models": []})"));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to parse JSON: JSON does not contain provider models");
}

}  // namespace
