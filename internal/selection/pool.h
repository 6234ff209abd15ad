#pragma once
// Removing duplicates from a candidate pool: one candidate per provider and
// model id, the strongest surviving at the place of the first.

#include <string>
#include <vector>

#include "selection/candidate.h"

namespace selection {

std::vector<CandidateModel> dedupeSelectionCandidates(std::vector<CandidateModel> pool);
// Provider (alias-normalised) "/" model id (else slug), trimmed and lower-cased.
std::string dedupeCandidateKey(const CandidateModel& c);
double candidateDedupStrength(const CandidateModel& c);

}  // namespace selection
