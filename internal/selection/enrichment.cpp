/*
 * Builds and enriches CandidateModel values from benchmark rows, local quality records and custom
 * endpoints, and matches free-form names to benchmark rows. aaModelToCandidate copies a row, then
 * hands the result to enrichCandidateCapabilities, which derives the coding, reasoning and tool
 * flags and the sorted tag list. The local and custom enrichers only fill or overwrite selected
 * fields of a candidate built elsewhere. Each enricher takes the candidate by value and returns
 * it, so callers chain them with std::move. The local finder takes the first row that passes ever
 * looser tests, while the custom finder scores every row.
 */
#include "selection/enrichment.h"

#include <algorithm>
#include <array>

#include "platform/text.h"
#include "selection/matching.h"
#include "store/catalogue_text.h"

namespace selection {

namespace {

// Evaluation keys whose positive score marks a model as coding-capable in
// enrichCandidateCapabilities.
constexpr std::array<std::string_view, 6> kCodingSet = {
    "livecodebench", "scicode", "terminalbench_hard", "artificial_analysis_coding_index", "coding_index", "humaneval"};
// Evaluation keys whose positive score marks a model as reasoning-capable.
constexpr std::array<std::string_view, 11> kReasoningSet = {
    "gpqa", "mmlu_pro", "aime", "aime_25", "math_500", "artificial_analysis_intelligence_index",
    "artificial_analysis_math_index", "math_index", "lcr", "tau2", "hle"};

// True when any listed key has a score above zero; an empty table answers false without looking up
// any key.
template <size_t N>
bool anyPositive(const EvaluationTable& t, const std::array<std::string_view, N>& keys) {
  if (t.empty()) return false;
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return t.Get(k) > 0; });
}

// Merges benchmark evaluations into a candidate's table: an empty target takes the whole table,
// otherwise each source key overwrites the same key and keys only in the target stay.
void copyEvaluations(const EvaluationTable& from, EvaluationTable& to) {
  if (to.empty()) {
    to = from;  // shares the row's entries
    return;
  }
  for (const auto& [k, v] : from) to.Set(k, v);
}

}  // namespace

CandidateModel aaModelToCandidate(const BenchmarkRecord& row, std::string_view provider,
                                  const CatalogueSnapshot* catalogue) {
  CandidateModel c;
  c.Name = row.Name;
  c.ModelSlug = row.Slug;
  c.Provider = std::string(provider);
  c.CreatorName = row.CreatorName;
  c.CreatorSlug = row.CreatorSlug;
  c.DataSource = row.DataSource;
  c.EstimationConfidence = row.EstimationConfidence;
  // constructModelID keeps the bare slug for known providers and prefixes the others, so the id's
  // form depends on the provider name.
  c.ModelID = constructModelID(provider, row.Slug);
  c.PriceBlended3to1 = row.PriceBlended3to1;
  c.PriceInputTokens = row.PriceInputTokens;
  c.PriceOutputTokens = row.PriceOutputTokens;
  // Per-token cost in cents from a per-million blended price, e.g. 2.0 gives 2.0 * 100 / 1,000,000
  // = 0.0002; a zero or negative price gives 0.
  c.CostCentsPerToken = row.PriceBlended3to1 > 0 ? row.PriceBlended3to1 * 100 / 1000000 : 0;
  c.MedianOutputTokensPerSecond = row.MedianOutputTokensPerSecond;
  c.MedianTimeToFirstTokenSeconds = row.MedianTimeToFirstTokenSeconds;
  c.MedianTimeToFirstAnswerToken = row.MedianTimeToFirstAnswerToken;
  c.EvaluationScores = row.Evaluations;
  c.SupportsToolCalling = row.SupportsFunctions;
  // A catalogue entry overrides the row's function flag in either direction: looked up by slug
  // first, then by the constructed id, and ignored when neither is known.
  if (catalogue) {
    auto known = catalogue->GetModelToolCapability(provider, row.Slug);
    if (!known.known) known = catalogue->GetModelToolCapability(provider, c.ModelID);
    if (known.known) c.SupportsToolCalling = known.supports_tools;
  }
  // Enrichment can still turn tool calling back on when the OpenRouter capability reports tools.
  return enrichCandidateCapabilities(std::move(c), catalogue);
}

CandidateModel enrichCandidateCapabilities(CandidateModel c, const CatalogueSnapshot* catalogue) {
  // One lowercase string of id, slug, name and creator, searched below for keyword hints.
  std::string text = platform::LowerASCII(c.ModelID + " " + c.ModelSlug + " " + c.Name + " " + c.CreatorName);
  if (catalogue) {
    std::vector<std::string> ids{c.ModelID, c.ModelSlug};
    // The provider-qualified slug is tried only when both parts are non-empty, so neither "/slug"
    // nor "provider/" is ever looked up.
    if (!c.Provider.empty() && !c.ModelSlug.empty()) ids.push_back(c.Provider + "/" + c.ModelSlug);
    if (auto cap = catalogue->getOpenRouterCapabilityByCandidates(ids)) {
      // Catalogue capabilities only switch flags on; a capability reporting false leaves an
      // earlier true in place.
      if (cap->SupportsTools) c.SupportsToolCalling = true;
      if (cap->SupportsReasoning) c.SupportsReasoning = true;
    }
  }
  // A flag already true is kept; otherwise a positive coding score or "code" or "coding" in the
  // text sets it. "coding" is checked on its own because it does not contain "code".
  if (!c.SupportsCoding) {
    c.SupportsCoding = anyPositive(c.EvaluationScores, kCodingSet) || text.find("code") != std::string::npos ||
                       text.find("coding") != std::string::npos;
  }
  // "think" also matches "thinking", and "reason" matches "reasoning".
  if (!c.SupportsReasoning) {
    c.SupportsReasoning = anyPositive(c.EvaluationScores, kReasoningSet) || text.find("think") != std::string::npos ||
                          text.find("reason") != std::string::npos;
  }
  // Tags are appended to whatever the candidate already has, including runtime tags; deduplication
  // then lowercases, trims, drops blanks and sorts, so a second call adds no duplicate.
  if (c.SupportsToolCalling) c.CapabilityTags.push_back("tools");
  if (c.SupportsReasoning) c.CapabilityTags.push_back("thinking");
  if (c.SupportsCoding) c.CapabilityTags.push_back("coding");
  c.CapabilityTags = dedupeSortedStrings(c.CapabilityTags);
  return c;
}

CandidateModel applyOllamaCapabilityTags(CandidateModel c, std::string_view model_name,
                                         const CatalogueSnapshot* catalogue) {
  if (!catalogue) return c;
  auto tags = catalogue->GetOllamaModelCapabilityTags(model_name);
  for (const auto& tag : tags) {
    // Each raw tag is kept as given and normalized later by dedupeSortedStrings; only its trimmed
    // lowercase form decides the flags, which are only ever switched on.
    c.CapabilityTags.push_back(tag);
    std::string t = platform::LowerASCII(platform::TrimSpace(tag));
    if (t == "tools") c.SupportsToolCalling = true;
    if (t == "thinking" || t == "specialization:reasoning") c.SupportsReasoning = true;
    if (t == "specialization:coding") c.SupportsCoding = true;
  }
  return c;
}

// Fills a locally served candidate from its matched benchmark row: creator and slug are always
// replaced, evaluations merged, and speeds taken from the row only where the candidate's value is
// exactly zero.
CandidateModel enrichLocalCandidateWithAA(CandidateModel c, const BenchmarkRecord& row) {
  c.CreatorName = row.CreatorName;
  c.CreatorSlug = row.CreatorSlug;
  c.ModelSlug = row.Slug;
  copyEvaluations(row.Evaluations, c.EvaluationScores);
  if (c.MedianOutputTokensPerSecond == 0) c.MedianOutputTokensPerSecond = row.MedianOutputTokensPerSecond;
  if (c.MedianTimeToFirstTokenSeconds == 0) c.MedianTimeToFirstTokenSeconds = row.MedianTimeToFirstTokenSeconds;
  if (c.MedianTimeToFirstAnswerToken == 0) c.MedianTimeToFirstAnswerToken = row.MedianTimeToFirstAnswerToken;
  // The row can turn tool calling on but never off.
  if (row.SupportsFunctions) c.SupportsToolCalling = true;
  return c;
}

CandidateModel enrichLocalCandidateWithQuality(CandidateModel c, const store::LocalModelQuality& q) {
  store::debugLine(
      "[DEBUG] enrichLocalCandidateWithQuality for '{}': raw quality scores: gen={:.1f} math={:.1f} code={:.1f} "
      "analysis={:.1f} chat={:.1f} intIdx={:.1f} mmlu={:.1f} gpqa={:.1f} codingIdx={:.1f} mathIdx={:.1f}",
      c.ModelID, q.ScoreGeneral, q.ScoreMath, q.ScoreCodeGen, q.ScoreAnalysis, q.ScoreChat, q.IntelligenceIndex,
      q.MMLUPro, q.GPQA, q.CodingIndex, q.MathIndex);
  // Writes a quality score under each listed key, skipping zero and negative values so a missing
  // score never overwrites a benchmark one.
  auto put = [&](double v, std::initializer_list<std::string_view> keys) {
    if (v <= 0) return;
    for (auto k : keys) c.EvaluationScores.Set(k, v);
  };
  put(q.MMLUPro, {"mmlu_pro"});
  put(q.GPQA, {"gpqa"});
  put(q.HumanEval, {"humaneval"});
  put(q.LiveCodeBench, {"livecodebench"});
  put(q.Math500, {"math_500"});
  put(q.AIME, {"aime"});
  // Index scores go under both the short key and the artificial_analysis_ key, so the coding and
  // reasoning key sets above both see them.
  put(q.CodingIndex, {"coding_index", "artificial_analysis_coding_index"});
  put(q.MathIndex, {"math_index", "artificial_analysis_math_index"});
  put(q.IntelligenceIndex, {"intelligence_index", "artificial_analysis_intelligence_index"});
  // E.g. source "llama-3.1-8b" with match "family" gives "quality-from-llama-3.1-8b(family)"; an
  // empty match type keeps the earlier data source.
  if (!q.MatchType.empty()) c.DataSource = fmt::format("quality-from-{}({})", q.SourceModelName, q.MatchType);
  return c;
}

// Like the local enricher, but the slug is replaced only by a non-empty one, speeds are filled
// where zero or negative, and tool calling is left alone.
CandidateModel enrichCustomCandidateWithAA(CandidateModel c, const BenchmarkRecord& row, std::string_view match_type) {
  c.CreatorName = row.CreatorName;
  c.CreatorSlug = row.CreatorSlug;
  if (!row.Slug.empty()) c.ModelSlug = row.Slug;
  copyEvaluations(row.Evaluations, c.EvaluationScores);
  if (c.MedianOutputTokensPerSecond <= 0) c.MedianOutputTokensPerSecond = row.MedianOutputTokensPerSecond;
  if (c.MedianTimeToFirstTokenSeconds <= 0) c.MedianTimeToFirstTokenSeconds = row.MedianTimeToFirstTokenSeconds;
  if (c.MedianTimeToFirstAnswerToken <= 0) c.MedianTimeToFirstAnswerToken = row.MedianTimeToFirstAnswerToken;
  if (!match_type.empty()) c.DataSource = fmt::format("custom-aa-{}", match_type);
  return c;
}

const BenchmarkRecord* findBestMatchAAModel(std::string_view name, const std::vector<BenchmarkRecord>& rows) {
  // Returns the first row in order that has a non-empty slug and passes pred, so rows with empty
  // slugs never match in any pass.
  auto first = [&](auto pred) -> const BenchmarkRecord* {
    for (const auto& r : rows) {
      if (!r.Slug.empty() && pred(r)) return &r;
    }
    return nullptr;
  };
  if (auto r = first([&](const BenchmarkRecord& r) { return r.Slug == name; })) return r;
  std::string key = normalizeModelID(name);
  if (auto r = first([&](const BenchmarkRecord& r) { return r.NormalizedSlug == key; })) return r;
  return first([&](const BenchmarkRecord& r) {
    // Prefix in either direction: name "llama3" matches slug "llama3-70b", and name
    // "llama3-70b-q4" matches slug "llama3-70b".
    return std::string_view(r.Slug).starts_with(name) || name.starts_with(r.Slug);
  });
}

// Scores every row against a custom endpoint name and returns the best one scoring at least 3,
// together with its match kind.
std::optional<CustomModelMatch> findBestAAModelForCustom(std::string_view provider_hint, std::string_view model_name,
                                                         const std::vector<BenchmarkRecord>& rows) {
  if (model_name.empty() || rows.empty()) return std::nullopt;
  std::string hint = platform::LowerASCII(platform::TrimSpace(provider_hint));
  std::string target = store::NormalizeModelName(model_name);
  NameForms forms = nameForms(model_name);
  std::optional<CustomModelMatch> best;
  for (const auto& row : rows) {
    if (row.Slug.empty() && row.Name.empty()) continue;
    int score = 0;
    std::string match;
    // An exact key match scores a flat 10 and skips similarity. Otherwise the similarity against
    // the slug forms and the display forms is added up, and "similar" is recorded only for a score
    // of at least 1.
    if (row.SlugNameKey == target || row.NameKey == target) {
      score = 10;
      match = "exact";
    } else {
      score = modelSimilarityScore(forms, row.SlugForms) + modelSimilarityScore(forms, row.DisplayForms);
      if (score >= 1) match = "similar";
    }
    // A creator slug equal to the hint, trimmed and in any case, adds 4 and prefixes the kind,
    // giving e.g. "provider+exact" or plain "provider".
    if (!hint.empty() && platform::EqualFoldASCII(platform::TrimSpace(row.CreatorSlug), hint)) {
      score += 4;
      match = match.empty() ? "provider" : "provider+" + match;
    }
    // The first row always becomes best, even at score 0; later rows replace it only with a
    // strictly higher score, so ties keep the earliest. The stored pointer points into rows and is
    // valid only while that vector is.
    if (!best || score > best->Score) best = CustomModelMatch{&row, std::move(match), score};
  }
  // 3 is the floor: an exact match (10) or a provider match alone (4) passes, while pure
  // similarity needs 3, e.g. one compact form containing the other.
  if (!best || best->Score < 3) return std::nullopt;
  return best;
}

// Rows without a slug get no provider. Each later source is tried only when the earlier one gives
// an empty string, and every result is alias-normalized.
std::string providerForBenchmarkRow(const BenchmarkRecord& row, const std::string& listed_by) {
  if (row.Slug.empty()) return {};
  if (!row.CreatorSlug.empty()) {
    if (auto p = slugToProvider(row.CreatorSlug); !p.empty()) return p;
  }
  if (auto p = normalizeProviderAlias(row.ProviderEntry); !p.empty()) return p;
  if (auto p = normalizeProviderAlias(listed_by); !p.empty()) return p;
  return normalizeProviderAlias(inferProviderFromSlug(row.Slug));
}

}  // namespace selection
