#pragma once
// The user's candidate pool and its ranking, both owned by candidate selection.
// The chat pipeline only calls these.

#include <string>
#include <vector>

#include "api/chat_pipeline.h"
#include "platform/error.h"

namespace api {

// The user's pool: remote models of providers with a key, running local models
// and validated custom endpoints.
platform::Result<std::vector<CandidateModel>> generateCandidatesForUser(Server& s, const std::string& userID);

// The pool ranked for the prompt, best first.
std::vector<CandidateModel> rankCandidates(std::vector<CandidateModel> pool, const std::string& prompt,
                                           const std::string& category, const std::string& priority,
                                           double complexity, double mlWeight);

}  // namespace api
