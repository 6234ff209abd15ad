#pragma once
// The user's candidate pool, its filters and its ranking. The pool and the
// ranking belong to candidate selection; the chat pipeline calls them and owns
// only the filters the user's preferences ask for.

#include <string>
#include <vector>

#include "chat/pipeline.h"
#include "platform/context.h"
#include "platform/error.h"

namespace chat {

// The user's pool: remote models of providers with a key, running local models
// and validated custom endpoints. `ctx` is the request's: it bounds the local
// runtimes' listings and first-sight tests.
platform::Result<std::vector<CandidateModel>> generateCandidatesForUser(Services& s, const platform::Context& ctx,
                                                                        const std::string& userID);

// The pool ranked for the prompt, best first, possibly fewer than given.
std::vector<CandidateModel> rankCandidates(std::vector<CandidateModel> pool, const std::string& prompt,
                                           const std::string& category, const std::string& priority,
                                           double complexity, double mlWeight);

// The user's affinities (from the local trainer) added to the ranked scores.
void applyAffinityBonus(Services& s, const std::string& userID, double mlWeight, std::vector<CandidateModel>& ranked);

// The only-free, cost-cap and only-local filters in that order, each with its
// FILTER line; an emptied pool stays empty under a hard filter and is restored
// whole otherwise.
std::vector<CandidateModel> filterPool(const chatPipelineState& st, std::vector<CandidateModel> pool);

// The user's recent measured speeds replace the catalogue's, then the speed
// scores are recomputed over the pool.
void enrichWithRecentSpeeds(Services& s, const chatPipelineState& st, std::vector<CandidateModel>& pool);
// The same without the log line; the number of speed entries the user has (0: nothing changed).
size_t refreshSpeedsFromRecentUse(Services& s, const std::string& userID, std::vector<CandidateModel>& pool);

}  // namespace chat
