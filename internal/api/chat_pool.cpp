#include "api/chat_pool.h"

namespace api {

// Candidate selection is not part of this build: the pool is unavailable and
// automatic routing falls back to the router.
platform::Result<std::vector<CandidateModel>> generateCandidatesForUser(Server&, const std::string&) {
  return platform::Fail("candidate selection is not available");
}

std::vector<CandidateModel> rankCandidates(std::vector<CandidateModel> pool, const std::string&, const std::string&,
                                           const std::string&, double, double) {
  return pool;
}

}  // namespace api
