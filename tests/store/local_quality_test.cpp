#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/local_models.h"
#include "store/local_quality.h"
#include "support/store_fixture.h"

namespace {

TEST(LocalModelNames, Normalise) {
  struct Case {
    const char* name;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {"Qwen2.5-7B-Instruct-Q4_K_M.gguf", "qwen2-5-7b-instruct-q4-k-m"},  // _k_m is no known build suffix
           {"llama3.1:8b-instruct-fp16", "llama3-1-8b"},
           {"  Mistral-7B-Instruct-v0.3.Q4_K.gguf ", "mistral-7b-instruct-v0-3"},
           {"phi-3-mini", "phi-3"},
           {"tinyllama-1.1b-chat.q8", "tinyllama-1-1b"},
           {"model-instruct-latest", "model"},
           {"model-latest-instruct", "model-latest"},
           {"org/model:q4_0", "org-model-q4-0"},
       }) {
    EXPECT_EQ(store::NormalizeModelName(c.name), c.want) << c.name;
  }
}

TEST(LocalModelNames, FamilyAndBaseFamily) {
  struct Case {
    const char* name;
    const char* family;
    const char* base;
  };
  for (const auto& c : std::vector<Case>{
           {"qwen2.5:14b", "qwen2", "qwen"},
           {"llama3.2:3b", "llama3", "llama"},
           {"phi-3-mini", "phi", "phi"},  // the "-" breaks the prefix phi3
           {"claude-3-opus", "claude", "claude"},
           {"mistral-nemo:12b", "mistral", "mistral"},
           {"yi:34b", "yi", "yi"},
           {"_hidden", "", ""},
       }) {
    std::string family = store::extractLocalModelFamily(c.name);
    EXPECT_EQ(family, c.family) << c.name;
    EXPECT_EQ(store::extractBaseFamily(family), c.base) << c.name;
  }
  EXPECT_EQ(store::extractBaseFamily("3.5"), "3.5");
}

TEST(LocalModelNames, ParameterSize) {
  struct Case {
    const char* name;
    double want;
  };
  for (const auto& c : std::vector<Case>{
           {"qwen2.5:14b", 14},
           {"gemma3:27b", 27},
           {"llama2:13b", 13},
           {"mixtral:8x22b", 176},
           {"Mixtral 8x7B Instruct", 56},
           {"phi3:3.8b", 3.8},
           {"deepseek-r1:1.5b", 1.5},
           {"deepseek-r1:671b", 671},  // no "1b" inside "671b"
           {"qwen3-30b-a3b", 30},      // nor "3b" inside "a3b"
           {"llama-3.2-1b-instruct", 1},
           {"mistral:7b-instruct-v0.3-q4_0", 7},
           {"nomic-embed-text", 7},
           {"model-8bit", 7},
       }) {
    EXPECT_DOUBLE_EQ(store::ExtractParameterSize(c.name), c.want) << c.name;
  }
  EXPECT_DOUBLE_EQ(store::extractAAModelSize("llama-3-1-instruct-70b", "Llama 3.1 Instruct 70B"), 70);
}

class LocalQualityTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    // Benchmark rows as the catalogue holds them (listed highest intelligence index first); the
    // livecodebench of 0.12 and math index of 0 of the Llama row show which values a mean skips.
    auto c = store_->DB().Acquire();
    auto inserted = c->ExecScript(R"sql(
INSERT INTO artificial_analysis_models (aa_id, name, slug, model_creator_name, model_creator_slug,
  intelligence_index, mmlu_pro, gpqa, livecodebench, math_500, aime, coding_index, math_index, created_at)
VALUES
 ('aa-r1', 'DeepSeek R1', 'deepseek-r1', 'DeepSeek', 'deepseek', 60, 0.84, 0.71, 0.62, 0.97, 0.68, 50, 70, 't'),
 ('aa-q72', 'Qwen2.5 Instruct 72B', 'qwen2-5-72b-instruct', 'Alibaba', 'alibaba', 40, 0.72, 0.49, 0.28, 0.86, 0.16, 30, 40, 't'),
 ('aa-qc7', 'Qwen2.5 Coder Instruct 7B', 'qwen2-5-coder-7b-instruct', 'Alibaba', 'alibaba', 25, 0.47, 0.34, 0.13, 0.66, 0.1, 20, 25, 't'),
 ('aa-l8', 'Llama 3.1 Instruct 8B', 'llama-3-1-instruct-8b', 'Meta', 'meta', 20, 0.48, 0.26, 0.12, 0.52, 0.04, 10, 0, 't'),
 ('aa-g9', 'Gemma 2 9B', 'gemma-2-9b', 'Google', 'google', 18, 0.5, 0.31, 0.1, 0.5, 0.01, 9, 12, 't'),
 ('aa-m7', 'Mistral 7B Instruct', 'mistral-7b-instruct', 'Mistral', 'mistral', 10, 0.25, 0.18, 0.05, 0.12, 0, 5, 4, 't');
)sql");
    ASSERT_TRUE(inserted) << inserted.error().message();
  }
};

TEST_F(LocalQualityTest, FindsTheMostSimilarBenchmarkedModel) {
  ASSERT_TRUE(store::SaveLocalModelAlias(S(), {.LocalModelID = "my-build", .CanonicalModelID = "Gemma-2-9B"}));
  ASSERT_TRUE(store::SaveLocalModelAlias(
      S(), {.LocalModelID = "renamed-llama", .CanonicalModelID = "llama3.1:8b-instruct-q4_K_M"}));
  struct Case {
    const char* name;
    const char* slug;  // nullptr: no match
    const char* type;
    double score;
  };
  for (const auto& c : std::vector<Case>{
           {"qwen2.5-coder:7b", "qwen2-5-coder-7b-instruct", "name", 200},
           {"mistral:7b", "mistral-7b-instruct", "name", 200},
           // Creator meta (50), base family llama (25), same size (20).
           {"llama3.1:8b", "llama-3-1-instruct-8b", "provider", 95},
           {"mixtral:8x22b", "mistral-7b-instruct", "provider", 50},
           // Only sizes score, and only rows that state a size count: the sizeless DeepSeek row,
           // listed first, is no match on size alone.
           {"phi3:3.8b", "qwen2-5-coder-7b-instruct", "size_only", 10},
           {"nomic-embed-text", nullptr, "", 0},
           {"my-build", "gemma-2-9b", "alias", 0},
           {"renamed-llama", "llama-3-1-instruct-8b", "provider", 95},  // canonical id unknown: fuzzy on it
           {"whisper:1b", nullptr, "", 0},
       }) {
    testing::internal::CaptureStdout();
    auto got = store::FindSimilarAAModel(S(), c.name);
    std::string out = testing::internal::GetCapturedStdout();
    if (!c.slug) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), std::string("no suitable AA model found for ") + c.name);
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->Model["slug"], c.slug) << c.name;
    EXPECT_EQ(got->MatchType, c.type) << c.name;
    if (std::string(c.type) != "alias") {
      EXPECT_DOUBLE_EQ(got->Score, c.score) << c.name;
      EXPECT_NE(out.find(fmt::format("[DEBUG] Found match: {} (score={:.1f}, type={})\n", c.slug, c.score, c.type)),
                std::string::npos)
          << out;
    }
  }

  testing::internal::CaptureStdout();
  (void)store::FindSimilarAAModel(S(), "renamed-llama");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[DEBUG] FindSimilarAAModel: alias found for 'renamed-llama' -> 'llama3.1:8b-instruct-q4_K_M'\n"
            "[DEBUG] FindSimilarAAModel: alias canonical 'llama3.1:8b-instruct-q4_K_M' not found in AA models, "
            "falling through to fuzzy\n"
            "[DEBUG] Finding similar AA model for 'llama3.1:8b-instruct-q4_K_M': family=llama3, baseFamily=llama, "
            "size=8.0B, provider=meta\n"
            "[DEBUG] Found match: llama-3-1-instruct-8b (score=95.0, type=provider)\n");
}

TEST_F(LocalQualityTest, DerivesOnceAndKeepsFirstValues) {
  SetClock("2026-04-01T12:00:00Z");
  testing::internal::CaptureStdout();
  auto fresh = store::EnrichAndPersistLocalModelQuality(S(), "llama3.1:8b");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_NE(out.find("[DEBUG] Enriched and persisted quality data for 'llama3.1:8b' from 'Llama 3.1 Instruct 8B' "
                     "(provider)\n"),
            std::string::npos);
  EXPECT_EQ(fresh->ID, 0);  // a fresh derivation carries no row id
  EXPECT_EQ(fresh->SourceModelID, "aa-l8");
  EXPECT_EQ(fresh->SourceProvider, "meta");
  EXPECT_DOUBLE_EQ(fresh->ParameterSize, 8);
  EXPECT_DOUBLE_EQ(fresh->HumanEval, 0);  // the catalogue keeps no humaneval result
  EXPECT_DOUBLE_EQ(fresh->ScoreCodeGen, (0.12 + 10) / 2);
  EXPECT_DOUBLE_EQ(fresh->ScoreMath, (0.52 + 0.04) / 2);  // a math index of 0 is left out
  EXPECT_DOUBLE_EQ(fresh->ScoreGeneral, (0.48 + 0.26 + 20) / 3);
  EXPECT_DOUBLE_EQ(fresh->ScoreAnalysis, (0.26 + 20) / 2);
  EXPECT_DOUBLE_EQ(fresh->ScoreChat, 20);

  ASSERT_TRUE(store::HasLocalModelQuality(S(), "llama3.1:8b"));
  auto stored = store::EnrichAndPersistLocalModelQuality(S(), "llama3.1:8b");
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->ID, 0);
  EXPECT_EQ(nlohmann::json(*stored)["created_at"], "2026-04-01T12:00:00Z");

  // A later save replaces source and scores, and keeps name, size and creation time.
  SetClock("2026-04-02T12:00:00Z");
  auto update = *stored;
  update.ModelName = "other";
  update.ParameterSize = 70;
  update.SourceModelID = "aa-q72";
  update.MatchType = "alias";
  update.ScoreChat = 40;
  ASSERT_TRUE(store::SaveLocalModelQuality(S(), update));
  auto after = store::GetLocalModelQuality(S(), "llama3.1:8b");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ID, stored->ID);
  EXPECT_EQ(after->SourceModelID, "aa-q72");
  EXPECT_EQ(after->MatchType, "alias");
  EXPECT_DOUBLE_EQ(after->ScoreChat, 40);
  EXPECT_EQ(after->ModelName, "llama3.1:8b");
  EXPECT_DOUBLE_EQ(after->ParameterSize, 8);
  EXPECT_EQ(platform::FormatRFC3339UTC(after->CreatedAt), "2026-04-01T12:00:00Z");
  EXPECT_EQ(platform::FormatRFC3339UTC(after->UpdatedAt), "2026-04-02T12:00:00Z");

  ASSERT_TRUE(store::DeleteLocalModelQuality(S(), "llama3.1:8b"));
  EXPECT_FALSE(store::HasLocalModelQuality(S(), "llama3.1:8b"));
  auto gone = store::GetLocalModelQuality(S(), "llama3.1:8b");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(platform::code::kNotFound));

  testing::internal::CaptureStdout();
  auto none = store::EnrichAndPersistLocalModelQuality(S(), "whisper:1b");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no suitable AA model found for whisper:1b");
  EXPECT_FALSE(store::HasLocalModelQuality(S(), "whisper:1b"));
}

}  // namespace
