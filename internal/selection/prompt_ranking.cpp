/*
 * Chooses what the unified ranking sees for one prompt. Without the "coder" preference the list
 * and category go through unchanged. With "coder" the category defaults to code generation, and
 * the list narrows to candidates capable for the prompt's code tier, falling back to the whole
 * list when none is capable. The public entry points differ only in whether diagnostics are built
 * and whether the caller's list may be moved from.
 */
#include "selection/prompt_ranking.h"

#include "platform/text.h"

namespace selection {

CoderFilterResult FilterCoderCapableCandidates(const std::vector<CandidateModel>& candidates, std::string_view prompt) {
  CoderFilterResult out;
  out.Tier = router::CalculateTier(prompt);
  // The tier is computed from the prompt first, because the capability filter depends on it.
  out.Candidates = filterCoderCapableForTier(candidates, out.Tier.Tier);
  return out;
}

namespace {

// `owned` is the caller's list when the caller has no further use for it.
RankedCandidates rankWithPrompt(const std::vector<CandidateModel>& candidates, std::vector<CandidateModel>* owned,
                                std::string_view prompt, std::string_view category, std::string_view preference,
                                double complexity, double ml_weight, bool diagnose) {
  auto rank = [&](const std::vector<CandidateModel>& list, std::vector<CandidateModel>* mine,
                  std::string_view ranked_category, bool coder) {
    // A non-null list is moved into the ranking, whose candidates are then moved out of it rather
    // than copied.
    if (mine) {
      return explainSelectionWithUnifiedPool(std::move(*mine), ranked_category, preference, coder, complexity,
                                             ml_weight, diagnose);
    }
    return explainSelectionWithUnifiedPool(list, ranked_category, preference, coder, complexity, ml_weight, diagnose);
  };
  if (!platform::EqualFoldASCII(preference, "coder")) return rank(candidates, owned, category, false);
  std::string_view trimmed = platform::TrimSpace(category);
  // Only a blank or "general" category becomes "code_generation"; any other category is passed
  // untrimmed.
  std::string_view coder_category =
      trimmed.empty() || platform::EqualFoldASCII(trimmed, "general") ? std::string_view("code_generation") : category;
  CoderFilterResult capable = FilterCoderCapableCandidates(candidates, prompt);
  // With no capable candidate the whole list is ranked, still with the coder flag set.
  if (capable.Candidates.empty()) return rank(candidates, owned, coder_category, true);
  // The filtered list is this call's own copy, so it is always handed over for moving.
  return rank(capable.Candidates, &capable.Candidates, coder_category, true);
}

}  // namespace

RankedCandidates ExplainRankedCandidatesWithPrompt(const std::vector<CandidateModel>& candidates,
                                                   std::string_view prompt, std::string_view category,
                                                   std::string_view preference, double complexity, double ml_weight) {
  return rankWithPrompt(candidates, nullptr, prompt, category, preference, complexity, ml_weight, true);
}

std::vector<CandidateModel> SmartFilterAndRankWithPrompt(const std::vector<CandidateModel>& candidates,
                                                         std::string_view prompt, std::string_view category,
                                                         std::string_view preference, double complexity,
                                                         double ml_weight) {
  return rankWithPrompt(candidates, nullptr, prompt, category, preference, complexity, ml_weight, false).Candidates;
}

std::vector<CandidateModel> SmartFilterAndRankWithPrompt(std::vector<CandidateModel>&& candidates,
                                                         std::string_view prompt, std::string_view category,
                                                         std::string_view preference, double complexity,
                                                         double ml_weight) {
  // The named rvalue reference is an lvalue, so its address can be handed down as the consumable
  // list.
  return rankWithPrompt(candidates, &candidates, prompt, category, preference, complexity, ml_weight, false)
      .Candidates;
}

}  // namespace selection
