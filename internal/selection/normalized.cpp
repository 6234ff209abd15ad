/*
 * Turns a CandidateModel into provider-neutral figures and labels: quality, speed, cost, privacy
 * and reliability scores clamped to 0 to 1000, an evidence confidence on 0 to 1, a lower-cased
 * "provider/model" deployment id, a family slug, and words naming where pricing, identity and
 * benchmark figures came from. fillCandidateScores computes only the figures, and
 * normalizeCandidate adds the text fields on top of them. NormalizeUnifiedCandidates normalises a
 * whole list and orders it with normalizedRankBefore. All deployment-id writers share one path:
 * the char* writer does the work, and the string forms size the buffer with
 * normalizedDeploymentIDBound, write into it, then shrink to the written end.
 */
#include "selection/normalized.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/text.h"

namespace selection {

namespace {

// Used for the provider, so " OpenRouter " becomes "openrouter" and the deployment-type
// comparisons in normalizeCandidate match whatever the case or padding.
std::string lowerTrimmed(std::string_view s) { return platform::LowerASCII(platform::TrimSpace(s)); }

// `s` trimmed (`fallback` when nothing is left) copied to `out` lower-cased;
// returns the end of the copy.
char* copyLowerTrimmedOr(char* out, std::string_view s, std::string_view fallback) {
  // A value of only white space counts as empty, so "   " is written as "unknown".
  s = platform::TrimSpace(s);
  return platform::CopyLowerASCII(out, s.empty() ? fallback : s);
}

}  // namespace

void writeNormalizedDeploymentID(std::string& out, std::string_view provider, std::string_view model_id) {
  // Clearing keeps the capacity, so a string reused across candidates reallocates only when an id
  // outgrows it.
  out.clear();
  appendNormalizedDeploymentID(out, provider, model_id);
}

size_t normalizedDeploymentIDBound(std::string_view provider, std::string_view model_id) {
  // Each half is at most its untrimmed length, or 7 when trimming empties it and "unknown" is
  // written, plus one byte for '/'. Provider "" and model "gpt-4" give 7 + 1 + 5 = 13, which is
  // exact here; trimming can only make the real id shorter.
  constexpr size_t kUnknown = std::string_view("unknown").size();
  return std::max(provider.size(), kUnknown) + 1 + std::max(model_id.size(), kUnknown);
}

char* writeNormalizedDeploymentID(char* out, std::string_view provider, std::string_view model_id) {
  // No terminator is written, so ids can be laid back to back in one buffer.
  out = copyLowerTrimmedOr(out, provider, "unknown");
  *out++ = '/';
  return copyLowerTrimmedOr(out, model_id, "unknown");
}

// The string grows by the bound, the id is written in place, and the string is cut back to the
// real end. Provider "  OpenAI " (9 bytes) and model "GPT" give a bound of 9 + 1 + 7 = 17, and
// "openai/gpt" is 10 bytes, so 7 are dropped.
void appendNormalizedDeploymentID(std::string& out, std::string_view provider, std::string_view model_id) {
  const size_t at = out.size();
  out.resize(at + normalizedDeploymentIDBound(provider, model_id));
  char* end = writeNormalizedDeploymentID(out.data() + at, provider, model_id);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::string normalizedDeploymentID(std::string_view provider, std::string_view model_id) {
  std::string out;
  // The append path resizes to normalizedDeploymentIDBound itself; this reservation covers ids
  // where neither half falls back to "unknown".
  out.reserve(provider.size() + model_id.size() + 1);
  writeNormalizedDeploymentID(out, provider, model_id);
  return out;
}

// Takes the first non-blank of ModelSlug, ModelID and Name, cuts at the first ':' and then drops
// everything through the first '/'. "Meta/Llama-3:8B" gives "Meta/Llama-3", then "Llama-3", then
// "llama-3". Because the colon is cut first, "a:b/c" gives "a". Only one prefix goes, so "a/b/c"
// gives "b/c". A ':' or '/' in first position is kept, and "x/" leaves nothing and gives
// "unknown".
std::string canonicalFamilySlug(const CandidateModel& c) {
  std::string_view s;
  for (const std::string* field : {&c.ModelSlug, &c.ModelID, &c.Name}) {
    s = platform::TrimSpace(*field);
    if (!s.empty()) break;
  }
  // "vendor/model:variant" names one family whatever the vendor prefix or variant.
  // Lower-casing is ASCII only, so the cuts can be found before it.
  if (size_t colon = s.find(':'); colon != std::string_view::npos && colon > 0) s = s.substr(0, colon);
  if (size_t slash = s.find('/'); slash != std::string_view::npos && slash > 0) s.remove_prefix(slash + 1);
  if (s.empty()) return "unknown";
  return platform::LowerASCII(s);
}

// A blank DataSource is reported as "local_observed" for a local candidate and "unknown" for a
// remote one.
std::string benchmarkSourceForCandidate(const CandidateModel& c) {
  std::string_view source = platform::TrimSpace(c.DataSource);
  if (source.empty()) return c.IsLocal ? "local_observed" : "unknown";
  return platform::LowerASCII(source);
}

namespace {

// Read without lower-casing a copy: the ranking asks once per candidate.
double evidenceConfidenceFor(const CandidateModel& c) {
  // An explicit positive confidence wins, capped at 1. A value of 0, below 0 or NaN fails the test
  // and falls through to the source words, which are matched trimmed and case-blind, so "
  // Benchmarked " gives 0.8.
  if (c.EstimationConfidence > 0) return std::min(c.EstimationConfidence, 1.0);
  std::string_view source = platform::TrimSpace(c.DataSource);
  auto is = [&](std::string_view word) { return platform::EqualFoldASCII(source, word); };
  if (is("verified")) return 1;
  if (platform::StartsWithFoldASCII(source, "custom-aa-")) return 0.9;
  if (is("custom-validated")) return 0.85;
  if (is("benchmarked")) return 0.8;
  if (platform::StartsWithFoldASCII(source, "quality-from-")) return 0.78;
  if (is("estimated_similar")) return 0.75;
  if (is("estimated_provider_avg")) return 0.65;
  if (is("default")) return 0.55;
  return c.IsLocal ? 0.6 : 0.7;
}

bool providerIs(const CandidateModel& c, std::string_view lower_name) {
  return platform::EqualFoldASCII(platform::TrimSpace(c.Provider), lower_name);
}

}  // namespace

double evidenceConfidenceForCandidate(const CandidateModel& c) { return evidenceConfidenceFor(c); }

std::string_view pricingSourceForCandidate(const CandidateModel& c) {
  // A local candidate is "local_runtime" whatever its provider says. A remote non-OpenRouter
  // candidate with no positive blended price is "unknown".
  if (c.IsLocal) return "local_runtime";
  if (providerIs(c, "openrouter")) return "openrouter_models";
  return c.PriceBlended3to1 > 0 ? "models_catalog" : "unknown";
}

std::string_view identitySourceForCandidate(const CandidateModel& c) {
  return c.IsLocal ? "ollama_runtime" : "provider_models";
}

NormalizedCandidate normalizeCandidate(const CandidateModel& c) {
  NormalizedCandidate n = normalizeCandidateScores(c);
  // The provider is lower-cased before the id and type are built from it. An empty provider still
  // yields "unknown/..." in the id, while Provider stays "" and the type is "direct_provider" or
  // "ollama_local".
  n.Provider = lowerTrimmed(c.Provider);
  n.DeploymentID = normalizedDeploymentID(n.Provider, c.ModelID);
  if (c.IsLocal) {
    n.DeploymentType = n.Provider == "custom" ? "custom_cloud" : "ollama_local";
  } else {
    n.DeploymentType = n.Provider == "openrouter" ? "openrouter" : "direct_provider";
  }
  n.CanonicalFamilySlug = canonicalFamilySlug(c);
  n.ProviderModelID = c.ModelID;
  n.DisplayName = c.Name;
  n.CapabilityTags = c.CapabilityTags;
  n.BenchmarkSource = benchmarkSourceForCandidate(c);
  n.PricingSource = pricingSourceForCandidate(c);
  n.IdentitySource = identitySourceForCandidate(c);
  return n;
}

NormalizedCandidate normalizeCandidateScores(const CandidateModel& c) {
  NormalizedCandidate n;
  fillCandidateScores(n, c);
  return n;
}

void fillCandidateScores(NormalizedScores& n, const CandidateModel& c) {
  n.IsLocal = c.IsLocal;

  // Zeros count as missing, not as low scores. With General 800, Math 0 and Analysis 600,
  // reasoning is 700. With CodeGen 900, tool use is 750. With Chat 0, overall is (700 + 900 + 750)
  // / 3 ≈ 783.3.
  n.QualityReasoning = clampScore(positiveMean({c.ScoreGeneral, c.ScoreMath, c.ScoreAnalysis}));
  n.QualityCoding = clampScore(c.ScoreCodeGen);
  n.QualityChat = clampScore(c.ScoreChat);
  n.QualityToolUse = clampScore(positiveMean({c.ScoreAnalysis, c.ScoreCodeGen}));
  n.QualityOverall =
      clampScore(positiveMean({n.QualityReasoning, n.QualityCoding, n.QualityChat, n.QualityToolUse}));

  n.SupportsToolCalling = c.SupportsToolCalling;
  n.SupportsReasoning = c.SupportsReasoning;
  n.SupportsCoding = c.SupportsCoding;

  n.SpeedScore = clampScore(c.SpeedScore);
  n.MonetaryCostScore = clampScore(c.CostScore);
  // Remote candidates get a flat 700. A local one loses 10 per billion parameters: 7B gives 930,
  // 70B gives 300, and 100B or more gives 0. An unknown size gives 650.
  if (!c.IsLocal) {
    n.ResourceCostScore = 700;
  } else {
    n.ResourceCostScore = c.ParameterSize > 0 ? clampScore(1000 - 10 * c.ParameterSize) : 650;
  }
  if (c.IsLocal) {
    n.PrivacyScore = 1000;
  } else {
    // The provider match is trimmed and case-blind, so " Custom " counts as custom.
    n.PrivacyScore = providerIs(c, "custom") ? 850 : providerIs(c, "openrouter") ? 400 : 350;
  }
  n.AvailabilityScore = 1000;
  // A base of 500 rises to 750 with a measured throughput, then by 150 and 100 for the two latency
  // figures, so a candidate with all three reaches 1000.
  double reliability = c.MedianOutputTokensPerSecond > 0 ? 750 : 500;
  if (c.MedianTimeToFirstTokenSeconds > 0) reliability += 150;
  if (c.MedianTimeToFirstAnswerToken > 0) reliability += 100;
  n.ReliabilityScore = clampScore(reliability);
  n.EvidenceConfidence = evidenceConfidenceFor(c);
}

bool normalizedRankBefore(const NormalizedScores& a, const NormalizedScores& b) {
  // Both keys are clamped, never NaN, so this is a strict weak ordering.
  if (a.QualityOverall != b.QualityOverall) return a.QualityOverall > b.QualityOverall;
  return a.SpeedScore > b.SpeedScore;
}

std::vector<NormalizedCandidate> NormalizeUnifiedCandidates(const std::vector<CandidateModel>& candidates) {
  std::vector<NormalizedCandidate> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(normalizeCandidate(c));
  std::stable_sort(out.begin(), out.end(), normalizedRankBefore);
  return out;
}

void to_json(nlohmann::json& j, const NormalizedCandidate& n) {
  j = nlohmann::json{{"deployment_id", n.DeploymentID},
                     {"canonical_family_slug", n.CanonicalFamilySlug},
                     {"deployment_type", n.DeploymentType},
                     {"provider", n.Provider},
                     {"provider_model_id", n.ProviderModelID},
                     {"display_name", n.DisplayName},
                     {"is_local", n.IsLocal},
                     {"quality_reasoning", n.QualityReasoning},
                     {"quality_coding", n.QualityCoding},
                     {"quality_chat", n.QualityChat},
                     {"quality_tool_use", n.QualityToolUse},
                     {"quality_overall", n.QualityOverall},
                     {"supports_tool_calling", n.SupportsToolCalling},
                     {"supports_reasoning", n.SupportsReasoning},
                     {"supports_coding", n.SupportsCoding},
                     {"speed_score", n.SpeedScore},
                     {"monetary_cost_score", n.MonetaryCostScore},
                     {"resource_cost_score", n.ResourceCostScore},
                     {"privacy_score", n.PrivacyScore},
                     {"availability_score", n.AvailabilityScore},
                     {"reliability_score", n.ReliabilityScore},
                     {"evidence_confidence", n.EvidenceConfidence},
                     {"benchmark_source", n.BenchmarkSource},
                     {"pricing_source", n.PricingSource},
                     {"identity_source", n.IdentitySource}};
  if (!n.CapabilityTags.empty()) j["capability_tags"] = n.CapabilityTags;
}

}  // namespace selection
