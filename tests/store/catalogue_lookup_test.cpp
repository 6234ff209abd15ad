#include "store/catalogue_lookup.h"

#include "support/store_fixture.h"
#include "store/provider_catalogue.h"
#include "store/tool_calling.h"

namespace {

using testsupport::StoreFixture;

class LookupTest : public StoreFixture {
 protected:
  void AddModel(const std::string& provider, const std::string& id, const std::string& in, const std::string& out,
                const std::string& cached = "0") {
    ExecScript(fmt::format("INSERT INTO models (provider, model_id, cached_input_cost_per_1m, input_cost_per_1m, "
                     "output_cost_per_1m, max_context_tokens, supports_vision, rank_score, "
                     "median_output_tokens_per_second, median_time_to_first_token_seconds) "
                     "VALUES ('{}', '{}', {}, {}, {}, 0, 0, 0, 0, 0)",
                     provider, id, cached, in, out));
  }
  void AddBench(const std::string& aa_id, const std::string& slug, const std::string& in, const std::string& out,
                const std::string& extra_cols = "", const std::string& extra_vals = "") {
    ExecScript(fmt::format("INSERT INTO artificial_analysis_models (aa_id, name, slug, model_creator_name, "
                     "model_creator_slug, price_input_tokens, price_output_tokens, created_at{}) "
                     "VALUES ('{}', '{}', '{}', 'c', 'c', {}, {}, 't'{})",
                     extra_cols, aa_id, slug, slug, in, out, extra_vals));
  }
};

std::vector<std::string> ids(const std::vector<store::Model>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.Provider + "/" + m.ModelID);
  return out;
}

TEST_F(LookupTest, ListingsByProviderSpelling) {
  AddModel("google", "gemini-2.5-pro", "1.25", "10");
  AddModel("gemini", "gemini-1.5", "1", "2");
  AddModel("Google", "a-model", "1", "2");
  AddModel("openai", "gpt-4o", "2.5", "10");

  auto blank = store::GetModelsByProvider(S(), "   ");
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->empty());
  auto gemini = store::GetModelsByProvider(S(), "Gemini");
  ASSERT_TRUE(gemini.has_value());
  EXPECT_EQ(ids(*gemini), (std::vector<std::string>{"Google/a-model", "gemini/gemini-1.5", "google/gemini-2.5-pro"}));

  auto all = store::GetAllModels(S());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"Google/a-model", "gemini/gemini-1.5", "google/gemini-2.5-pro",
                                                 "openai/gpt-4o"}));
  nlohmann::json j = all->back();
  EXPECT_EQ(j.dump(), R"({"cached_input_cost_per_1m":0.0,"id":4,"input_cost_per_1m":2.5,"max_context_tokens":0,)"
                      R"("model_id":"gpt-4o","output_cost_per_1m":10.0,"provider":"openai"})");
  auto providers = store::GetProviders(S());
  ASSERT_TRUE(providers.has_value());
  EXPECT_EQ(*providers, (std::vector<std::string>{"Google", "gemini", "google", "openai"}));

  // A row with a NULL price cannot be read, and the listing fails rather than invent a value.
  ExecScript("UPDATE models SET output_cost_per_1m = NULL WHERE model_id = 'gpt-4o'");
  EXPECT_FALSE(store::GetAllModels(S()).has_value());
}

TEST_F(LookupTest, PricingFallsBackToTheBenchmarkTable) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string provider, id;
    std::string want;  // provider|model|in|out|cached, or the failure
  } cases[] = {
      {"sub-cent row, no benchmark", [&] { AddModel("openai", "tiny", "0.0005", "0.0008", "0.1"); }, "OpenAI", "TINY",
       "openai|tiny|0.0005|0.0008|0.1"},
      {"sub-cent row, benchmark match",
       [&] {
         AddModel("openai", "tiny", "0.0005", "0.0008", "0.1");
         AddBench("x/tiny", "TINY", "3", "15");
       },
       "OpenAI", "tiny", "OpenAI|tiny|3|15|0.1"},
      {"output price alone counts", [&] { AddModel("openai", "m", "0", "0.002"); AddBench("m", "m", "3", "15"); },
       "openai", "m", "openai|m|0|0.002|0"},
      {"no row, containing slug", [&] { AddBench("a", "provider-gpt-4o-latest", "2.5", "10"); }, "openai", "gpt-4o",
       "openai|gpt-4o|2.5|10|0"},
      {"no row, no benchmark", [] {}, "openai", "nothing", "sql: no rows in result set"},
      // The id is bound and escaped: "_" and "%" are plain characters, never wildcards.
      {"underscore is not a wildcard", [&] { AddBench("a", "gpt-4o", "2.5", "10"); }, "openai", "gpt_4",
       "sql: no rows in result set"},
      {"percent is not a wildcard", [&] { AddBench("a", "gpt-4o", "2.5", "10"); }, "openai", "%",
       "sql: no rows in result set"},
      {"empty id has no price", [&] { AddBench("a", "gpt-4o", "2.5", "10"); }, "openai", "",
       "sql: no rows in result set"},
      {"percent matches itself", [&] { AddBench("a", "model-50%-off", "1", "2"); }, "openai", "50%",
       "openai|50%|1|2|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecScript("DELETE FROM models; DELETE FROM artificial_analysis_models;");
    c.setup();
    auto p = store::GetModelPricing(S(), c.provider, c.id);
    std::string got = p ? fmt::format("{}|{}|{}|{}|{}", p->Provider, p->ModelID, p->InputCostPer1M, p->OutputCostPer1M,
                                      p->CachedInputCostPer1M)
                        : p.error().message();
    EXPECT_EQ(got, c.want);
    if (!p) {
      EXPECT_TRUE(p.error().Is(platform::code::kNotFound));
    }
  }
}

TEST_F(LookupTest, CostInCents) {
  store::ModelPricing p{"openai", "gpt-4o", 2.5, 10, 1.25};
  EXPECT_EQ(p.CalculateCostCents(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(p.CalculateCostCents(1000, 500), 0.75);
  EXPECT_DOUBLE_EQ(p.CalculateCostCents(1000000, 0), 250.0);
}

TEST_F(LookupTest, BenchmarkRows) {
  AddBench("a/low", "low", "1", "2", ", intelligence_index, data_source", ", 10, 'estimated'");
  AddBench("a/none", "none", "1", "2");
  AddBench("a/high", "gpt-4o", "2.5", "10", ", intelligence_index, gpqa, supports_functions", ", 70, 0.5, 1");
  auto rows = store::GetArtificialAnalysisModels(S());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]["id"], "a/high");
  EXPECT_EQ((*rows)[1]["id"], "a/low");
  EXPECT_EQ((*rows)[2]["id"], "a/none");  // NULL index last
  EXPECT_EQ((*rows)[0]["evaluations"]["gpqa"], 0.5);
  EXPECT_EQ((*rows)[0]["evaluations"]["artificial_analysis_intelligence_index"], 70.0);
  EXPECT_EQ((*rows)[0]["evaluations"].size(), 15u);
  EXPECT_EQ((*rows)[0]["pricing"]["price_1m_output_tokens"], 10.0);
  EXPECT_EQ((*rows)[0]["supports_functions"], true);
  EXPECT_EQ((*rows)[1]["data_source"], "estimated");
  EXPECT_EQ((*rows)[2]["estimation_confidence"], 0.0);

  auto one = store::GetArtificialAnalysisModelBySlug(S(), "gpt-4o");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)["slug"], "gpt-4o");
  EXPECT_FALSE(one->contains("data_source"));
  auto other_case = store::GetArtificialAnalysisModelBySlug(S(), "GPT-4o");
  ASSERT_FALSE(other_case.has_value());
  EXPECT_EQ(other_case.error().message(), "model not found: GPT-4o");

  ExecScript("UPDATE artificial_analysis_models SET model_creator_name = NULL WHERE aa_id = 'a/none'");
  EXPECT_FALSE(store::GetArtificialAnalysisModels(S()).has_value());
}

TEST_F(LookupTest, ProviderForModel) {
  ExecScript("INSERT INTO provider_models (provider, model_id) VALUES ('groq', 'llama-3.3-70b')");
  EXPECT_EQ(store::FindProviderForModel(S(), "llama-3.3-70b").value(), "groq");
  EXPECT_EQ(store::FindProviderForModel(S(), "LLAMA-3.3-70B").value(), "");
}

TEST_F(LookupTest, ToolCapabilityRules) {
  ASSERT_TRUE(store::ReplaceToolCallingModels(S(), {{"ollama", {"qwen3:8b"}}, {"openai", {"gpt-4.1"}}}));
  AddBench("x/nofn", "no-tools", "0", "0", ", supports_functions, ifbench", ", 0, 0");
  AddBench("x/fn", "has-ifbench", "0", "0", ", ifbench", ", 0.4");
  ExecScript("INSERT INTO provider_models (provider, model_id) VALUES ('mistral', 'no-tools'), ('deepseek', 'ds-chat')");
  store::OpenRouterModelCapability with_tools{.ModelID = "vendor/tooly", .SupportsTools = true};
  store::OpenRouterModelCapability without{.ModelID = "vendor/plain", .SupportsTools = false};
  ASSERT_TRUE(store::ReplaceOpenRouterModelCapabilities(S(), {{"a", with_tools}, {"b", without}}, "t"));

  struct Case {
    std::string provider, model;
    store::ToolCapability want;
  } cases[] = {
      {"openai", "", {false, false}},
      {"openai", "  GPT-4.1 ", {true, true}},              // the reference, ids ignoring case
      {"ollama", "llama3:8b", {false, true}},              // local provider decides
      {"ollama", "qwen3:8b", {true, true}},                // unless the reference holds it
      {"openrouter", "vendor/tooly", {true, true}},        // capability row supports tools
      {"openrouter", "vendor/plain", {false, true}},       // capability row found, no tools
      {"mistral", "no-tools", {false, true}},              // benchmark row decides before the catalogue
      {"anthropic", "has-ifbench", {true, true}},          // a benchmark score counts as support
      {"deepseek", "ds-chat", {true, true}},               // listed by the provider's own catalogue
      {"openai", "unknown-model", {true, false}},          // provider default
      {"z-ai", "unknown-model", {false, false}},           // no default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.model);
    EXPECT_EQ(store::GetModelToolCapability(S(), c.provider, c.model), c.want);
  }
}

}  // namespace
