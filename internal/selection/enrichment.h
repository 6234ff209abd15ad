#pragma once
// Turning benchmark rows, local models and custom endpoints into candidates:
// capability flags and tags, evaluations, missing speeds, and the matching of
// free-form names to benchmark rows. A null snapshot means "no store": the
// catalogue look-ups are skipped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selection/candidate.h"
#include "selection/snapshot.h"
#include "store/local_quality.h"

namespace selection {

CandidateModel aaModelToCandidate(const BenchmarkRecord& row, std::string_view provider,
                                  const CatalogueSnapshot* catalogue);
CandidateModel enrichCandidateCapabilities(CandidateModel c, const CatalogueSnapshot* catalogue);
CandidateModel applyOllamaCapabilityTags(CandidateModel c, std::string_view model_name,
                                         const CatalogueSnapshot* catalogue);
CandidateModel enrichLocalCandidateWithAA(CandidateModel c, const BenchmarkRecord& row);
CandidateModel enrichLocalCandidateWithQuality(CandidateModel c, const store::LocalModelQuality& q);
CandidateModel enrichCustomCandidateWithAA(CandidateModel c, const BenchmarkRecord& row, std::string_view match_type);

// The row for a local model name: equal slug, then equal normalised id, then a
// slug that begins with the name or with which the name begins; among several
// the first in the rows' order.
const BenchmarkRecord* findBestMatchAAModel(std::string_view name, const std::vector<BenchmarkRecord>& rows);

std::optional<CustomModelMatch> findBestAAModelForCustom(std::string_view provider_hint, std::string_view model_name,
                                                         const std::vector<BenchmarkRecord>& rows);

// Provider of one row: creator slug, the row's provider entry, the catalogue
// that lists the slug (`listed_by`), or the slug's spelling; empty for none.
std::string providerForBenchmarkRow(const BenchmarkRecord& row, const std::string& listed_by);

}  // namespace selection
