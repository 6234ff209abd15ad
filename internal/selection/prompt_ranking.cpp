#include "selection/prompt_ranking.h"

#include "platform/text.h"

namespace selection {

CoderFilterResult FilterCoderCapableCandidates(const std::vector<CandidateModel>& candidates, std::string_view prompt) {
  CoderFilterResult out;
  out.Tier = router::CalculateTier(prompt);
  out.Candidates = filterCoderCapableForTier(candidates, out.Tier.Tier);
  return out;
}

namespace {

RankedCandidates rankWithPrompt(const std::vector<CandidateModel>& candidates, std::string_view prompt,
                                std::string_view category, std::string_view preference, double complexity,
                                double ml_weight, bool diagnose) {
  if (!platform::EqualFoldASCII(preference, "coder")) {
    return explainSelectionWithUnifiedPool(candidates, category, preference, false, complexity, ml_weight, diagnose);
  }
  std::string_view trimmed = platform::TrimSpace(category);
  std::string_view coder_category =
      trimmed.empty() || platform::EqualFoldASCII(trimmed, "general") ? std::string_view("code_generation") : category;
  CoderFilterResult capable = FilterCoderCapableCandidates(candidates, prompt);
  const auto& ranked_from = capable.Candidates.empty() ? candidates : capable.Candidates;
  return explainSelectionWithUnifiedPool(ranked_from, coder_category, preference, true, complexity, ml_weight,
                                         diagnose);
}

}  // namespace

RankedCandidates ExplainRankedCandidatesWithPrompt(const std::vector<CandidateModel>& candidates,
                                                   std::string_view prompt, std::string_view category,
                                                   std::string_view preference, double complexity, double ml_weight) {
  return rankWithPrompt(candidates, prompt, category, preference, complexity, ml_weight, true);
}

std::vector<CandidateModel> SmartFilterAndRankWithPrompt(const std::vector<CandidateModel>& candidates,
                                                         std::string_view prompt, std::string_view category,
                                                         std::string_view preference, double complexity,
                                                         double ml_weight) {
  return rankWithPrompt(candidates, prompt, category, preference, complexity, ml_weight, false).Candidates;
}

}  // namespace selection
