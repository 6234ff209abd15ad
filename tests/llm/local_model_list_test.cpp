#include <gtest/gtest.h>

#include "llm/local_model_list.h"
#include "support/temp_dir.h"

namespace {

using llm::LoadLocalModels;
using llm::LocalModelConfig;

TEST(LoadLocalModels, ShippedListIsReadable) {
  auto got = LoadLocalModels((testsupport::SourceDir() / "data" / "local_model_list.yaml").string());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_GE(got->size(), 10u);
  bool has_llama = false;
  for (const auto& m : *got) {
    EXPECT_EQ(m.ID, m.Provider + "/" + m.Model);
    EXPECT_TRUE(m.Local) << m.ID;
    EXPECT_FALSE(m.QualityTier.empty()) << m.ID;
    has_llama = has_llama || m.ID == "ollama/llama3.1:8b";
  }
  EXPECT_TRUE(has_llama);
}

TEST(LoadLocalModels, DecodesEntriesInFileOrder) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::vector<LocalModelConfig> want;
  };
  const std::vector<Case> cases = {
      {"empty file", "", true, {}},
      {"null", "null\n", true, {}},
      {"empty list", "[]\n", true, {}},
      {"full and sparse entries",
       "- id: ollama/qwen2.5:7b\n  provider: ollama\n  model: qwen2.5:7b\n  endpoint: http://localhost:11434\n"
       "  local: true\n  strengths: [math, chat]\n  quality_tier: medium\n  supports_code: true\n"
       "  long_context: false\n  free_input_tokens: 5\n  free_output_tokens: 6\n  unknown_key: x\n"
       "- id: llamacpp/phi3\n",
       true,
       {{.ID = "ollama/qwen2.5:7b", .Provider = "ollama", .Model = "qwen2.5:7b", .Endpoint = "http://localhost:11434",
         .Local = true, .Strengths = {"math", "chat"}, .QualityTier = "medium", .SupportsCode = true,
         .FreeInputTokens = 5, .FreeOutputTokens = 6},
        {.ID = "llamacpp/phi3"}}},
      {"not a list", "id: ollama/x\n", false, {}},
      {"wrong value kind", "- id: a\n  local: maybe\n", false, {}},
      {"broken yaml", "- id: [a\n", false, {}},
  };
  for (const auto& c : cases) {
    auto path = dir / "list.yaml";
    testsupport::WriteFile(path, c.text);
    auto got = LoadLocalModels(path.string());
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) EXPECT_EQ(*got, c.want) << c.name;
  }
  auto missing = LoadLocalModels((dir / "missing.yaml").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing.yaml").string() + ": No such file or directory");
}

}  // namespace
