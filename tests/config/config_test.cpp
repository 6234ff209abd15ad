#include "config/config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

config::Config load(const TempDir& dir, const std::string& yaml) {
  WriteFile(dir / "config.yaml", yaml);
  auto c = config::LoadConfig((dir / "config.yaml").string());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
  return c.value_or(config::Config{});
}

TEST(LoadConfig, MissingFileGivesDefaults) {
  TempDir dir;
  auto c = config::LoadConfig((dir / "config.yaml").string());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Server.Host, "127.0.0.1");
  EXPECT_EQ(c->Server.Port, 8080);
  EXPECT_DOUBLE_EQ(c->Scoring.BehaviorShareDefault, 0.75);
  EXPECT_DOUBLE_EQ(c->Scoring.MLCompositeScale, 1.0);
  EXPECT_TRUE(c->Scoring.PerArenaWeights->empty());
}

TEST(LoadConfig, InvalidYamlGivesDefaults) {
  TempDir dir;
  auto c = load(dir, "server: [unclosed\n  port: :\n");
  EXPECT_EQ(c.Server.Port, 8080);
}

TEST(LoadConfig, ReadFileFillsNoDefaults) {
  TempDir dir;
  auto c = load(dir, "scoring:\n  behavior_share_default: 0.3\n");
  EXPECT_EQ(c.Server.Host, "");
  EXPECT_EQ(c.Server.Port, 0);
  EXPECT_DOUBLE_EQ(c.Scoring.BehaviorShareDefault, 0.3);
  EXPECT_DOUBLE_EQ(c.Scoring.MLCompositeScale, 10);  // absent in a read file
}

TEST(LoadConfig, KeysMatchWithoutCase) {
  TempDir dir;
  auto c = load(dir, "Server:\n  HOST: 0.0.0.0\n  Port: 9000\nllms:\n  - id: a/b\n    cost_per_1k_tokens: 0.5\n");
  EXPECT_EQ(c.Server.Host, "0.0.0.0");
  EXPECT_EQ(c.Server.Port, 9000);
  ASSERT_EQ(c.LLMs.size(), 1u);
  EXPECT_EQ(c.LLMs[0].ID, "a/b");
}

TEST(LoadConfig, UndecodableValueFails) {
  TempDir dir;
  WriteFile(dir / "config.yaml", "server:\n  port: eighty\n");
  auto c = config::LoadConfig((dir / "config.yaml").string());
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find("eighty"), std::string::npos);
}

TEST(MustLoad, UndecodableShapeEndsWithStatusOne) {
  // Each shape decodes to no configuration; none may abort the process.
  for (const char* yaml : {
           "server:\n  port: eighty\n",
           "scoring:\n  per_arena_weights:\n    ? [a, b]\n    : [1, 1, 1]\n",
           "scoring:\n  per_arena_weights:\n    ? {a: 1}\n    : [1, 1, 1]\n",
           "llms:\n  - id: [a]\n",
       }) {
    SCOPED_TRACE(yaml);
    TempDir dir;
    WriteFile(dir / "config.yaml", yaml);
    EXPECT_EXIT(config::MustLoad((dir / "config.yaml").string()), testing::ExitedWithCode(1),
                "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} failed to load config: ");
  }
}

struct ScalarCase {
  double ml_influence, behavior_share, scale;
  double want_ml, want_share, want_scale;
};

TEST(NormalizeScoring, ClampsScalars) {
  for (const auto& c : std::vector<ScalarCase>{
           {1.5, 1.0, 0.0, 1.0, 0.75, 10},
           {-0.2, 0.3, -1.0, 0.0, 0.3, 10},
           {0.4, 0.0, 2.5, 0.4, 0.75, 2.5},
       }) {
    config::ScoringConfig s{c.ml_influence, c.behavior_share, c.scale, std::nullopt};
    config::normalizeScoring(s);
    EXPECT_DOUBLE_EQ(s.MLInfluenceDefault, c.want_ml);
    EXPECT_DOUBLE_EQ(s.BehaviorShareDefault, c.want_share);
    EXPECT_DOUBLE_EQ(s.MLCompositeScale, c.want_scale);
    EXPECT_TRUE(s.PerArenaWeights && s.PerArenaWeights->empty());
  }
}

TEST(NormalizeScoring, ArenaWeights) {
  struct Case {
    std::vector<double> in, want;
  };
  for (const auto& c : std::vector<Case>{
           {{2, 1, 1}, {0.5, 0.25, 0.25}},
           {{1}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
           {{0, 3}, {0.2, 0.6, 0.2}},
           {{0, 0, 0}, {0.5, 0.25, 0.25}},
           {{-1, 2, 2}, {0, 0.5, 0.5}},
           {{1, 2, 3, 4}, {1.0 / 6, 2.0 / 6, 3.0 / 6}},
           {{}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
       }) {
    config::ScoringConfig s{0.5, 0.5, 1, std::map<std::string, std::vector<double>>{{"code", c.in}}};
    config::normalizeScoring(s);
    const auto& got = s.PerArenaWeights->at("code");
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << "case " << c.in.size();
  }
}

TEST(LoadConfig, ArenaWeightsFromFile) {
  TempDir dir;
  auto c = load(dir, "scoring:\n  per_arena_weights:\n    code: [2, 1, 1]\n");
  EXPECT_DOUBLE_EQ(c.Scoring.PerArenaWeights->at("code")[0], 0.5);
}

}  // namespace
