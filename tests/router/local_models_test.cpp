#include <gtest/gtest.h>

#include "router/router.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedCwd;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::vector<llm::LLMConfig> kConfigured = {
    {.ID = "openai/gpt-4o", .Provider = "openai", .Model = "gpt-4o", .CostPer1KTokens = 0.00625,
     .TypicalLatencyMs = 700},
};

constexpr const char* kLocalFile = R"(
- id: ollama/llama3:70b
  provider: ollama
  model: llama3:70b
  endpoint: http://127.0.0.1:11434
  local: false
  strengths: [chat, code]
  supports_code: true
  long_context: true
  free_input_tokens: 5
  free_output_tokens: 6
- {id: ollama/llama3:8b, model: llama3:8b, quality_tier: low}
- {id: ollama/deepseek-r1:7b, model: deepseek-r1:7b}
- {id: ollama/qwen2.5:0.5b, model: qwen2.5:0.5b}
- {id: ollama/mistral-7b-instruct, model: mistral-7b-instruct}
- {id: ollama/phi3:3.8b, model: phi3:3.8b, quality_tier: medium}
- {id: custom/big, model: big, quality_tier: very_high}
)";

TEST(NewRuleBasedRouter, AppendsLocalModelsAfterConfiguredOnes) {
  TempDir dir;
  WriteFile(dir / "data" / "local_model_list.yaml", kLocalFile);
  ScopedCwd cwd(dir.path());
  const auto r = router::NewRuleBasedRouter(kConfigured, {});
  const auto& models = r->Models();
  ASSERT_EQ(models.size(), 8u);
  EXPECT_EQ(models[0].ID, "openai/gpt-4o");
  EXPECT_FALSE(models[0].Local);

  struct Want {
    std::string id;
    std::string tier;
  } want[] = {
      {"ollama/llama3:70b", "high"},           {"ollama/llama3:8b", "medium"},
      {"ollama/deepseek-r1:7b", "medium"},     {"ollama/qwen2.5:0.5b", "low"},
      {"ollama/mistral-7b-instruct", "low"},   {"ollama/phi3:3.8b", "medium"},
      {"custom/big", "very_high"},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& m = models[i + 1];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(m.ID, want[i].id);
    EXPECT_EQ(m.QualityTier, want[i].tier);
    EXPECT_TRUE(m.Local);
    EXPECT_EQ(m.LatencyClass, "fast");
    EXPECT_EQ(m.CostPer1KTokens, 0);
    EXPECT_EQ(m.TypicalLatencyMs, 0);
    EXPECT_EQ(m.Family, "");
    EXPECT_EQ(m.FreeTokenQuotaPeriod, "");
  }

  const auto& full = models[1];
  EXPECT_EQ(full.Provider, "ollama");
  EXPECT_EQ(full.Model, "llama3:70b");
  EXPECT_EQ(full.Strengths, (std::vector<std::string>{"chat", "code"}));
  EXPECT_TRUE(full.SupportsCode);
  EXPECT_TRUE(full.LongContext);
  EXPECT_EQ(full.FreeInputTokens, 5);
  EXPECT_EQ(full.FreeOutputTokens, 6);
  EXPECT_FALSE(models[2].SupportsCode);

  EXPECT_EQ(r->ModelMetaByID("OLLAMA/LLAMA3:8B")->QualityTier, "medium");
}

TEST(NewRuleBasedRouter, UnreadableLocalFileAddsNothing) {
  for (const char* content : {"id: not-a-list\n", "- [unclosed\n", ""}) {
    TempDir dir;
    WriteFile(dir / "data" / "local_model_list.yaml", content);
    ScopedCwd cwd(dir.path());
    const auto r = router::NewRuleBasedRouter(kConfigured, {});
    ASSERT_EQ(r->Models().size(), 1u) << content;
    EXPECT_EQ(r->Models()[0].ID, "openai/gpt-4o");
  }
}

}  // namespace
