#pragma once
// The last step of automatic routing, as the chat-completion, recommendation
// and privacy handlers call it per request: the filtered pool ranked for one
// prompt under the user's preference, winner first and the fallbacks after it.
// The caller's list is never changed (unless handed over as an rvalue): the
// ranking works on copies.

#include <string_view>
#include <vector>

#include "router/tiered.h"
#include "selection/ranking.h"

namespace selection {

// The ranked candidates, each ScoreGeneral holding its final score (the winner's
// at least 0.01 above the runner-up's), with one diagnostic per ranked candidate.
// The preference "coder" (any case) first keeps the coder-capable candidates.
RankedCandidates ExplainRankedCandidatesWithPrompt(const std::vector<CandidateModel>& candidates,
                                                   std::string_view prompt, std::string_view category,
                                                   std::string_view preference, double complexity, double ml_weight);
// ExplainRankedCandidatesWithPrompt without the diagnostics.
std::vector<CandidateModel> SmartFilterAndRankWithPrompt(const std::vector<CandidateModel>& candidates,
                                                         std::string_view prompt, std::string_view category,
                                                         std::string_view preference, double complexity,
                                                         double ml_weight);
// The same over a pool the caller has no further use for: the ranked
// candidates are moved out of it, not copied.
std::vector<CandidateModel> SmartFilterAndRankWithPrompt(std::vector<CandidateModel>&& candidates,
                                                         std::string_view prompt, std::string_view category,
                                                         std::string_view preference, double complexity,
                                                         double ml_weight);

struct CoderFilterResult {
  std::vector<CandidateModel> Candidates;
  router::CodeTierResult Tier;  // the prompt's code tier, for callers that want it
};
// The candidates strong enough in code for the prompt's code tier.
CoderFilterResult FilterCoderCapableCandidates(const std::vector<CandidateModel>& candidates, std::string_view prompt);

}  // namespace selection
