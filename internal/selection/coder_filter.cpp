/*
 * Keeps the candidates whose coding benchmarks or code-generation score reach the bar for a
 * prompt's code tier, with higher tiers demanding more; the result may be empty.
 */
#include <array>

#include "selection/ranking.h"

namespace selection {

namespace {

struct coderTierThreshold {
  double MinLiveCodebench;
  double MinCodingIndex;
  double MinCodeScore;
};

// By the prompt's code tier, 1 (easy) to 4 (hard).
constexpr std::array<coderTierThreshold, 4> kCoderThresholds = {{
    {0.05, 3, 250},
    {0.1, 6, 400},
    {0.16, 9, 550},
    {0.24, 12, 700},
}};

}  // namespace

std::vector<CandidateModel> filterCoderCapableForTier(const std::vector<CandidateModel>& candidates, int64_t tier) {
  // A tier outside 1–4 is treated as tier 2.
  if (tier < 1 || tier > 4) tier = 2;
  const coderTierThreshold& t = kCoderThresholds[static_cast<size_t>(tier - 1)];
  std::vector<CandidateModel> out;
  for (const auto& c : candidates) {
    double live = c.EvaluationScores.Get("livecodebench");
    double coding = c.EvaluationScores.Get("artificial_analysis_coding_index");
    // !(coding > 0) also catches NaN, and falls back to the coding_index entry.
    if (!(coding > 0)) coding = c.EvaluationScores.Get("coding_index");
    // A candidate passes when both benchmarks meet their minimums, when the index alone reaches
    // 1.2 times its minimum, or when ScoreCodeGen meets its bar. For example, at tier 3 an index
    // of 10.8 is enough on its own.
    bool keep = (live >= t.MinLiveCodebench && coding >= t.MinCodingIndex) || coding >= 1.2 * t.MinCodingIndex ||
                c.ScoreCodeGen >= t.MinCodeScore;
    if (keep) out.push_back(c);
  }
  return out;
}

}  // namespace selection
