#pragma once
// The provider-neutral view of a candidate: the same figures whether it came
// from a direct provider, OpenRouter, a local runtime or a custom endpoint, with
// words for where each figure came from. The ranking pairs every candidate with
// this record.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "selection/candidate.h"

namespace selection {

// The figures and flags of a record: all the ranking reads of it. The ranking
// builds one per candidate of every request, a fifth of the whole record's size.
struct NormalizedScores {
  bool IsLocal = false;
  double QualityReasoning = 0;
  double QualityCoding = 0;
  double QualityChat = 0;
  double QualityToolUse = 0;
  double QualityOverall = 0;
  bool SupportsToolCalling = false;
  bool SupportsReasoning = false;
  bool SupportsCoding = false;
  double SpeedScore = 0;
  double MonetaryCostScore = 0;
  double ResourceCostScore = 0;
  double PrivacyScore = 0;
  double AvailabilityScore = 0;
  double ReliabilityScore = 0;
  double EvidenceConfidence = 0;

  bool operator==(const NormalizedScores&) const = default;
};

struct NormalizedCandidate : NormalizedScores {
  std::string DeploymentID;
  std::string CanonicalFamilySlug;
  std::string DeploymentType;
  std::string Provider;
  std::string ProviderModelID;
  std::string DisplayName;
  std::vector<std::string> CapabilityTags;
  std::string BenchmarkSource;
  std::string PricingSource;
  std::string IdentitySource;

  bool operator==(const NormalizedCandidate&) const = default;
};

// Every key is written except an empty "capability_tags".
void to_json(nlohmann::json& j, const NormalizedCandidate& n);

// One record per candidate, best QualityOverall first, ties by SpeedScore
// (candidates equal in both keep no particular order).
std::vector<NormalizedCandidate> NormalizeUnifiedCandidates(const std::vector<CandidateModel>& candidates);
NormalizedCandidate normalizeCandidate(const CandidateModel& c);
// Only the figures and flags, every text field left empty.
NormalizedCandidate normalizeCandidateScores(const CandidateModel& c);
// The figures and flags written in place: the ranking reads no text of a record
// (its diagnostics take the sources from the candidate, below, for the few it shows).
void fillCandidateScores(NormalizedScores& n, const CandidateModel& c);
// The order of NormalizeUnifiedCandidates: a before b.
bool normalizedRankBefore(const NormalizedScores& a, const NormalizedScores& b);

// "provider/model", both trimmed and lower-cased, each "unknown" when empty.
std::string normalizedDeploymentID(std::string_view provider, std::string_view model_id);
// The same written into `out`, whose storage is reused.
void writeNormalizedDeploymentID(std::string& out, std::string_view provider, std::string_view model_id);
// The same appended to `out`.
void appendNormalizedDeploymentID(std::string& out, std::string_view provider, std::string_view model_id);
// The same written at `out`, which has room for normalizedDeploymentIDBound
// bytes; returns the end of the id. For callers that lay out many ids in one
// buffer.
char* writeNormalizedDeploymentID(char* out, std::string_view provider, std::string_view model_id);
size_t normalizedDeploymentIDBound(std::string_view provider, std::string_view model_id);
std::string canonicalFamilySlug(const CandidateModel& c);
std::string benchmarkSourceForCandidate(const CandidateModel& c);
std::string_view pricingSourceForCandidate(const CandidateModel& c);
std::string_view identitySourceForCandidate(const CandidateModel& c);
double evidenceConfidenceForCandidate(const CandidateModel& c);

// Scores are kept on 0 to 1000: a value that is not a number or below 0 is 0.
// These three are inline: the ranking calls them a dozen times per candidate.
inline double clampScore(double v) {
  if (!(v > 0)) return 0;  // also NaN
  return v < 1000.0 ? v : 1000.0;
}
// Confidences are kept on 0 to 1 the same way.
inline double clampUnit(double v) {
  if (!(v > 0)) return 0;
  return v < 1.0 ? v : 1.0;
}
// The mean of the values above 0, or 0 when none is.
inline double positiveMean(std::initializer_list<double> values) {
  double sum = 0;
  int count = 0;
  for (double v : values) {
    if (v > 0) {
      sum += v;
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

}  // namespace selection
