#include <gtest/gtest.h>

#include <limits>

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

// The ranking orders places and copies (or, handed the pool, moves) only the
// candidates it keeps, and finds each one's context by its deployment id's
// number instead of by the id: the order must not depend on either, nor the
// diagnostics differ from those of a look-up by id over the full records.
TEST(PromptRanking, MovedPoolAndLeanContextsRankAsTheFullOnes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<CandidateModel> pool;
  for (int i = 0; i < 48; ++i) {
    CandidateModel c = remote("m" + std::to_string(i % 40), (i * 37) % 1000, (i * 53) % 1000);
    c.Name = c.ModelID + (i % 11 == 0 ? " free" : "");
    c.Provider = i % 3 == 0 ? "openrouter" : (i % 3 == 1 ? " OpenAI" : "anthropic");
    c.IsLocal = i % 7 == 0;
    if (i % 9 == 0) c.Provider = "Ollama";
    c.DataSource = i % 4 == 0 ? "estimated_similar" : (i % 4 == 1 ? "Custom-AA-x" : "");
    c.EstimationConfidence = i % 5 == 0 ? 0.6 : 0;
    c.PriceBlended3to1 = i % 5;
    c.SpeedScore = i % 6 == 0 ? kNaN : (i * 91) % 1000;
    c.CostScore = (i * 17) % 1000;
    c.ScoreChat = i % 8 == 0 ? kNaN : 500;  // ties and a NaN score
    c.MedianOutputTokensPerSecond = i % 10 == 0 ? kNaN : (i % 4) * 30;
    c.MedianTimeToFirstTokenSeconds = i % 12 == 0 ? kNaN : (i % 3) * 0.5;
    c.SupportsToolCalling = c.SupportsReasoning = i % 2 == 0;
    pool.push_back(c);
  }
  for (const char* preference : {"balanced", "cheap", "fast", "accurate", "local_first", "local_only", "coder"}) {
    for (const char* category : {"general", "chat", "code", "math", "basic", "tools", "creative"}) {
      for (double complexity : {0.05, 0.4, 0.95}) {
        std::string at = std::string(preference) + " " + category + " " + std::to_string(complexity);
        auto explained = ExplainRankedCandidatesWithPrompt(pool, "write a function", category, preference, complexity, 0);
        auto copied = SmartFilterAndRankWithPrompt(pool, "write a function", category, preference, complexity, 0);
        auto moved = SmartFilterAndRankWithPrompt(std::vector<CandidateModel>(pool), "write a function", category,
                                                  preference, complexity, 0);
        // As text: a NaN figure is unequal to itself.
        std::string want = nlohmann::json(explained.Candidates).dump();
        EXPECT_EQ(nlohmann::json(copied).dump(), want) << at;
        EXPECT_EQ(nlohmann::json(moved).dump(), want) << at;
        ASSERT_FALSE(explained.Diagnostics.empty()) << at;

        // The same diagnostics from a look-up by id over full records.
        const SelectionCandidateDiagnostic& first = explained.Diagnostics[0];
        std::string ranked_category = first.CoderPrefiltered && std::string_view(category) == "general"
                                          ? "code_generation" : category;
        std::vector<CandidateModel> ranked_from = pool;
        if (first.CoderPrefiltered) {
          auto capable = FilterCoderCapableCandidates(pool, "write a function").Candidates;
          if (!capable.empty()) ranked_from = capable;
        }
        SelectionContexts diagnosed = buildNormalizedSelectionContexts(ranked_from, ranked_category, "");
        if (first.PolicyPath == policy_path::kLocalFirstBalancedFallback) {
          SelectionContexts remote = filterNonLocalSelectionContexts(diagnosed);
          if (!remote.empty()) diagnosed = remote;
        }
        SelectionWeights weights{first.QualityWeight, first.CostWeight, first.SpeedWeight,
                                 static_cast<int>(first.SelectionWindow)};
        auto by_id = buildSelectionDiagnostics(explained.Candidates, diagnosed, ranked_category, first.PolicyPath,
                                               first.EffectivePreference, first.CapabilityThreshold, weights,
                                               first.CoderPrefiltered);
        EXPECT_EQ(nlohmann::json(by_id).dump(), nlohmann::json(explained.Diagnostics).dump()) << at;
      }
    }
  }
}

TEST(PromptRanking, CoderFilterTakesThePromptsCodeTier) {
  auto ids = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "v" + std::to_string(i) + " ";
    return s;
  };
  // Code scores against the tiers' minimum code scores of 250, 400, 550 and 700.
  const std::vector<CandidateModel> pool = {remote("c300", 0, 300), remote("c450", 0, 450), remote("c600", 0, 600),
                                            remote("c750", 0, 750)};
  struct Case {
    std::string prompt;
    int64_t tier;
    std::vector<std::string> kept;
  };
  for (const auto& c : std::vector<Case>{
           {"x = y", 1, {"c300", "c450", "c600", "c750"}},
           {ids(11), 2, {"c450", "c600", "c750"}},
           {ids(21), 3, {"c600", "c750"}},
           {"take a mutex", 4, {"c750"}},
       }) {
    CoderFilterResult got = FilterCoderCapableCandidates(pool, c.prompt);
    EXPECT_EQ(got.Tier.Tier, c.tier) << c.prompt;
    std::vector<std::string> kept;
    for (const auto& m : got.Candidates) kept.push_back(m.ModelID);
    EXPECT_EQ(kept, c.kept) << c.prompt;
  }
}

}  // namespace
}  // namespace selection
