#include <gtest/gtest.h>

#include "selection/prompt_ranking.h"

namespace selection {
namespace {

CandidateModel remote(std::string id, double general, double code) {
  CandidateModel c;
  c.ModelID = std::move(id);
  c.Provider = "openai";
  c.DataSource = "verified";
  c.ScoreGeneral = general;
  c.ScoreCodeGen = code;
  c.SupportsCoding = true;
  return c;
}

TEST(PromptRanking, CoderRanksForCodeAmongCoderCapableCandidates) {
  // The generalist leads on general quality but is too weak in code to pass.
  std::vector<CandidateModel> pool = {remote("generalist", 990, 100), remote("coder-b", 500, 800),
                                      remote("coder-a", 500, 900)};
  RankedCandidates r = ExplainRankedCandidatesWithPrompt(pool, "write a function", "General", "Coder", 0.2, 0);
  ASSERT_EQ(r.Candidates.size(), 2u);
  EXPECT_EQ(r.Candidates[0].ModelID, "coder-a");
  for (const auto& d : r.Diagnostics) {
    EXPECT_TRUE(d.CoderPrefiltered);
    EXPECT_EQ(d.CapabilityThreshold, 550) << "ranked as code generation at normal tier";
  }
  // No candidate passes: all are ranked, still marked.
  std::vector<CandidateModel> weak = {remote("x", 500, 10), remote("y", 600, 20)};
  r = ExplainRankedCandidatesWithPrompt(weak, "hi", "", "coder", 0.2, 0);
  EXPECT_EQ(r.Candidates.size(), 2u);
  EXPECT_TRUE(r.Diagnostics[0].CoderPrefiltered);
  // Other preferences skip the filter; the caller's list is unchanged.
  EXPECT_EQ(SmartFilterAndRankWithPrompt(pool, "write a function", "general", "balanced", 0.2, 0).size(), 3u);
  EXPECT_EQ(pool[0].ModelID, "generalist");
  EXPECT_EQ(pool[0].ScoreGeneral, 990);
  EXPECT_TRUE(SmartFilterAndRankWithPrompt({}, "p", "general", "fast", 0.5, 1).empty());
}

TEST(PromptRanking, RankingWithoutDiagnosticsGivesTheSameOrder) {
  std::vector<CandidateModel> pool;
  for (int i = 0; i < 40; ++i) {
    CandidateModel c = remote("m" + std::to_string(i), (i * 37) % 1000, (i * 53) % 1000);
    c.Provider = i % 3 == 0 ? "openrouter" : "openai";
    c.IsLocal = i % 7 == 0;
    c.PriceBlended3to1 = i % 5;
    c.SpeedScore = (i * 91) % 1000;
    c.CostScore = (i * 17) % 1000;
    c.MedianOutputTokensPerSecond = i * 3;
    pool.push_back(c);
  }
  pool.push_back(pool[4]);  // one deployment twice
  for (const char* preference : {"balanced", "cheap", "fast", "accurate", "local_first", "local_only", "coder"}) {
    for (const char* category : {"general", "chat", "code", "math", "basic"}) {
      auto explained = ExplainRankedCandidatesWithPrompt(pool, "write a function", category, preference, 0.4, 0.3);
      auto ranked = SmartFilterAndRankWithPrompt(pool, "write a function", category, preference, 0.4, 0.3);
      EXPECT_EQ(ranked, explained.Candidates) << preference << " " << category;
      EXPECT_EQ(explained.Diagnostics.size(), explained.Candidates.size()) << preference << " " << category;
    }
  }
}

TEST(PromptRanking, CoderFilterTakesThePromptsCodeTier) {
  std::vector<CandidateModel> pool = {remote("mid", 0, 400), remote("top", 0, 700)};
  CoderFilterResult easy = FilterCoderCapableCandidates(pool, "print hello");
  EXPECT_EQ(easy.Tier.Tier, router::CalculateTier("print hello").Tier);
  std::vector<CandidateModel> want = filterCoderCapableForTier(pool, easy.Tier.Tier);
  ASSERT_EQ(easy.Candidates.size(), want.size());
}

}  // namespace
}  // namespace selection
