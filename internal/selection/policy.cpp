/*
 * Decides which candidates may serve a prompt and how well they fit it. Categories and preferences
 * are folded to canonical spellings. A category plus a complexity gives a selectionPromptPolicy
 * (capabilities it requires and a minimum capability score), and PolicyCheck applies that policy
 * to contexts. buildContexts pairs each candidate with a normalised record, lets one record stand
 * for every candidate sharing a deployment id, and precomputes capability and task quality for the
 * category it was built for. contextCapability reuses that precomputed value for the same category
 * and recomputes it otherwise, and the filters copy the passing contexts in input order.
 */
#include "selection/policy.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "platform/text.h"
#include "selection/key_groups.h"
#include "selection/scores.h"

namespace selection {

namespace {


// The larger of the candidate's own category score and its record's, for a
// category already normalised.
double rawCapability(const std::string& category, const CandidateModel& c, const NormalizedScores& n) {
  // A candidate with no own score for the category but a record score of 720 gets 720; the record
  // score is already clamped.
  return std::max(clampScore(GetCategoryScoreForModel(category, c)), normalizedScoreForCategory(category, n));
}

double discountedQuality(double quality, bool local, const NormalizedScores& n) {
  if (local) return quality;
  // Remote figures are discounted by how much evidence stands behind them.
  return clampScore(quality * (0.85 + 0.15 * clampUnit(n.EvidenceConfidence)));
}

}  // namespace

double contextCapability(const std::string& category, const normalizedSelectionContext& ctx) {
  // The stored value is used only when the category string equals the one the list was built for,
  // so callers must pass a canonical category, as every caller here does.
  if (ctx.BuiltForCategory && *ctx.BuiltForCategory == category) return ctx.Capability;
  return rawCapability(category, *ctx.Candidate, *ctx.Scores);
}

namespace {

// The policy of one prompt with its effective threshold, worked out once per list.
struct PolicyCheck {
  selectionPromptPolicy policy;
  double threshold = 0;

  // Built once per filter call, so the policy and threshold are derived once and not for every
  // context.
  PolicyCheck(std::string_view category, double complexity)
      : policy(deriveSelectionPromptPolicy(category, complexity)),
        threshold(effectiveSelectionThreshold(policy, complexity)) {}

  bool qualifies(const normalizedSelectionContext& ctx) const {
    const NormalizedScores& n = *ctx.Scores;
    // The required capability flags are checked before the score. A threshold of 0 or less then
    // admits every context that has the flags.
    if (policy.RequireTools && !n.SupportsToolCalling) return false;
    if (policy.RequireReasoning && !n.SupportsReasoning) return false;
    if (policy.RequireCoding && !n.SupportsCoding) return false;
    if (threshold <= 0) return true;
    return contextCapability(policy.Category, ctx) >= threshold;
  }
};

// Contexts are copied, together with any shared record owner they hold, so the result stays valid
// after the input list is gone.
template <class Keep>
SelectionContexts filterContexts(const SelectionContexts& contexts, Keep keep) {
  SelectionContexts out;
  out.reserve(contexts.size());
  for (const auto& ctx : contexts) {
    if (keep(ctx)) out.push_back(ctx);
  }
  return out;
}

}  // namespace

std::string normalizeSelectionPreference(std::string_view preference) {
  // Unrecognised preferences pass through trimmed and lower-cased, and an empty one stays empty.
  std::string p = platform::LowerASCII(platform::TrimSpace(preference));
  if (p == "speed") return "fast";
  if (p == "quality" || p == "quality_first") return "accurate";
  if (p == "only_local") return "local_only";
  return p;
}

std::string normalizeSelectionCategory(std::string_view category) {
  std::string c = platform::LowerASCII(platform::TrimSpace(category));
  // An empty category means "general". Any other name without an alias passes through lower-cased,
  // so the policy code falls back to its default branch for it.
  if (c.empty()) return "general";
  if (c == "code" || c == "coding") return "code_generation";
  if (c == "tools") return "tool";
  if (c == "analysis") return "reasoning";
  return c;
}

namespace {

// The records and the category a list of contexts was built for, owned
// together so that a context costs one shared owner at most.
template <class Record>
struct ContextRecords {
  // Filled once and never resized afterwards, so the pointers the contexts keep into it stay
  // valid.
  std::vector<Record> records;
  std::string category;
};

// Whole records are owned by their contexts (Normalized). Records of figures
// only are not: the caller keeps them alive through `records_out`.
template <class Record>
SelectionContexts buildContexts(const std::vector<CandidateModel>& candidates, std::string_view category_in,
                                void (*normalize)(Record&, const CandidateModel&),
                                std::shared_ptr<const void>* records_out = nullptr) {
  const size_t n = candidates.size();
  auto owner = std::make_shared<ContextRecords<Record>>();
  owner->category = normalizeSelectionCategory(category_in);
  owner->records.resize(n);  // filled in place: a whole record holds a dozen strings to move otherwise
  for (size_t i = 0; i < n; ++i) normalize(owner->records[i], candidates[i]);
  const auto& records = owner->records;

  // The deployment ids, all in one buffer: a key per candidate without a string each.
  size_t key_bytes = 0;
  for (const auto& c : candidates) key_bytes += normalizedDeploymentIDBound(c.Provider, c.ModelID);
  std::string keys(key_bytes, '\0');  // sized once: the groups below keep views into it
  std::vector<size_t> key_end(n);
  char* end = keys.data();
  // Ids are laid back to back without separators: id i runs from key_end[i - 1] to key_end[i].
  // Trimming can make ids shorter than their bounds, which leaves the tail of `keys` unused.
  for (size_t i = 0; i < n; ++i) {
    end = writeNormalizedDeploymentID(end, candidates[i].Provider, candidates[i].ModelID);
    key_end[i] = static_cast<size_t>(end - keys.data());
  }

  // Where two candidates share a deployment id, the record later in the
  // normalised pool's order (a stable sort by normalizedRankBefore) stands for
  // both: of a group seen in list order, the last one not ranked before the
  // group's current choice. One pass instead of sorting the whole pool.
  KeyGroups ids(n);
  std::vector<size_t> chosen;  // per deployment id: the record standing for it
  std::vector<size_t> group(n);
  chosen.reserve(n);
  // chosen is indexed by group, so a new group's index must equal the number of groups seen before
  // it. The loop replaces the choice whenever the newcomer is not ranked before it. With qualities
  // 800, 700 and 700 (equal speed) under one id, B replaces A, then C replaces B because it ties,
  // so C stands for all three.
  for (size_t i = 0; i < n; ++i) {
    size_t begin = i == 0 ? 0 : key_end[i - 1];
    auto [g, added] = ids.Insert(std::string_view(keys).substr(begin, key_end[i] - begin));
    group[i] = g;
    if (added) {
      chosen.push_back(i);
    } else if (!normalizedRankBefore(records[i], records[chosen[g]])) {
      chosen[g] = i;
    }
  }

  SelectionContexts out;
  out.reserve(n);
  // Every candidate still gets its own context. Candidate is its own, while Scores and RecordOf
  // point to the record standing for its id, and Capability mixes its own category score with that
  // record.
  for (size_t i = 0; i < n; ++i) {
    const size_t stands = chosen[group[i]];
    const Record& record = records[stands];
    normalizedSelectionContext ctx;
    ctx.Candidate = &candidates[i];
    ctx.Scores = &record;
    if constexpr (std::is_same_v<Record, NormalizedCandidate>) {
      // Shares the owner's count while pointing at one record, so the records and category live as
      // long as any such context does.
      ctx.Normalized = std::shared_ptr<const NormalizedCandidate>(owner, &record);
    }
    ctx.RecordOf = &candidates[stands];
    ctx.DeploymentGroup = static_cast<uint32_t>(group[i]);
    // Wider than the IsLocal flag: providers named local, ollama or custom also count as local.
    ctx.IsLocal = isLocalSelectionCandidate(candidates[i]);
    ctx.Capability = rawCapability(owner->category, candidates[i], record);
    ctx.TaskQuality = discountedQuality(ctx.Capability, ctx.IsLocal, record);
    ctx.BuiltForCategory = &owner->category;
    out.push_back(std::move(ctx));
  }
  // Without `records_out`, figure-only records and the category that BuiltForCategory points to
  // would be freed here, since no context owns them.
  if (records_out) *records_out = std::move(owner);
  return out;
}

}  // namespace

SelectionContexts buildNormalizedSelectionContexts(const std::vector<CandidateModel>& candidates,
                                                   std::string_view category_in, std::string_view) {
  return buildContexts<NormalizedCandidate>(
      candidates, category_in, [](NormalizedCandidate& n, const CandidateModel& c) { n = normalizeCandidate(c); });
}

SelectionContexts buildRankingSelectionContexts(const std::vector<CandidateModel>& candidates,
                                                std::string_view category, std::shared_ptr<const void>& records) {
  return buildContexts<NormalizedScores>(candidates, category, fillCandidateScores, &records);
}

double complexityThreshold(double complexity) {
  // A complexity of 0.6 gives 700, and a negative one gives 300.
  if (complexity < 0.25) return 300;
  if (complexity < 0.5) return 500;
  if (complexity < 0.75) return 700;
  if (complexity < 0.9) return 850;
  return 950;  // also NaN
}

selectionPromptPolicy deriveSelectionPromptPolicy(std::string_view category, double complexity) {
  selectionPromptPolicy p;
  p.Category = normalizeSelectionCategory(category);
  int tier = 0;  // NaN falls to "low"
  // Below 0.12 is "low", 0.12 up to 0.32 is "normal", and 0.32 and above is "high". A
  // code_generation prompt at 0.2 therefore requires coding and an explicit 550.
  if (complexity >= 0.32) {
    tier = 2;
  } else if (complexity >= 0.12) {
    tier = 1;
  }
  static constexpr const char* kTiers[] = {"low", "normal", "high"};
  p.ComplexityTier = kTiers[tier];
  auto explicitAt = [&](double threshold) {
    // ExplicitThreshold makes effectiveSelectionThreshold use the value as is.
    p.ExplicitThreshold = true;
    p.CapabilityThreshold = threshold;
  };
  auto byTier = [&] {
    if (tier == 1) explicitAt(550);
    if (tier == 2) explicitAt(800);
  };

  const std::string& c = p.Category;
  if (c == "chat") {
    // Low-tier chat and low-tier math or reasoning need neither a score nor a flag. Low-tier tool
    // and code prompts still require their flag but set no threshold here.
    if (tier == 0) p.NoThreshold = true;
    byTier();
  } else if (c == "math" || c == "reasoning") {
    if (tier == 0) {
      p.NoThreshold = true;
    } else {
      p.RequireReasoning = true;
      byTier();
    }
  } else if (c == "tool") {
    p.RequireTools = true;
    byTier();
  } else if (c == "code_generation") {
    p.RequireCoding = true;
    byTier();
  } else if (c == "basic" || c == "simple") {
    p.NoThreshold = true;
  } else {
    // Other categories follow the finer complexity bands and are not marked explicit: "writing" at
    // 0.2 gets 300.
    p.CapabilityThreshold = complexityThreshold(complexity);
  }
  return p;
}

double effectiveSelectionThreshold(const selectionPromptPolicy& policy, double complexity) {
  // NoThreshold wins over an explicit value. A policy with neither falls back to the complexity
  // bands unless it already carries a positive threshold.
  if (policy.NoThreshold) return 0;
  if (policy.ExplicitThreshold) return policy.CapabilityThreshold;
  return policy.CapabilityThreshold > 0 ? policy.CapabilityThreshold : complexityThreshold(complexity);
}

bool qualifiesForSelectionPolicy(std::string_view category, std::string_view, double complexity,
                                 const normalizedSelectionContext& ctx) {
  // Derives the policy on every call. The list filters below derive it once per list.
  return PolicyCheck(category, complexity).qualifies(ctx);
}

double taskQualityScore(std::string_view category, std::string_view, const normalizedSelectionContext& ctx) {
  // Gives the same value as ctx.TaskQuality when the category matches the one the list was built
  // for, since both use the same locality test and discount.
  return discountedQuality(contextCapability(normalizeSelectionCategory(category), ctx),
                           isLocalSelectionCandidate(*ctx.Candidate), *ctx.Scores);
}

double capabilityScore(std::string_view category, std::string_view, const normalizedSelectionContext& ctx) {
  return contextCapability(normalizeSelectionCategory(category), ctx);
}

double normalizedCategoryScore(std::string_view category, const NormalizedScores& n) {
  return normalizedScoreForCategory(normalizeSelectionCategory(category), n);
}

// Expects a canonical category. Zeros are skipped in the means, so tool with tool use 0 and
// reasoning 600 gives 600, and an unknown category gives QualityOverall.
double normalizedScoreForCategory(std::string_view c, const NormalizedScores& n) {
  double v;
  if (c == "chat") {
    v = n.QualityChat;
  } else if (c == "math") {
    v = n.QualityReasoning;
  } else if (c == "tool") {
    v = positiveMean({n.QualityToolUse, n.QualityReasoning});
  } else if (c == "basic" || c == "simple" || c == "general") {
    v = positiveMean({n.QualityOverall, n.QualityChat});
  } else if (c == "reasoning") {
    v = positiveMean({n.QualityReasoning, n.QualityToolUse});
  } else if (c == "code_generation") {
    v = n.QualityCoding;
  } else {
    v = n.QualityOverall;
  }
  return clampScore(v);
}

double candidateCategoryScore(std::string_view category_in, const CandidateModel& m) {
  return categoryScoreWithGeneral(normalizeSelectionCategory(category_in), m, m.ScoreGeneral);
}

// The general figure comes in separately, so a caller can supply one other than ScoreGeneral.
// Reasoning with general 800, analysis 0 and math 600 gives 700.
double categoryScoreWithGeneral(std::string_view c, const CandidateModel& m, double general) {
  double v;
  if (c == "chat") {
    v = m.ScoreChat;
  } else if (c == "math") {
    v = m.ScoreMath;
  } else if (c == "tool") {
    v = positiveMean({m.ScoreAnalysis, m.ScoreCodeGen, general});
  } else if (c == "reasoning") {
    v = positiveMean({general, m.ScoreAnalysis, m.ScoreMath});
  } else if (c == "code_generation") {
    v = m.ScoreCodeGen;
  } else {
    v = general;
  }
  return clampScore(v);
}

bool isLocalSelectionCandidate(const CandidateModel& c) {
  if (c.IsLocal) return true;
  std::string_view p = platform::TrimSpace(c.Provider);
  return platform::EqualFoldASCII(p, "local") || platform::EqualFoldASCII(p, "ollama") ||
         platform::EqualFoldASCII(p, "custom");
}

SelectionContexts filterLocalSelectionContexts(const SelectionContexts& contexts) {
  return filterContexts(contexts, [](const auto& ctx) { return ctx.IsLocal; });
}

SelectionContexts filterNonLocalSelectionContexts(const SelectionContexts& contexts) {
  return filterContexts(contexts, [](const auto& ctx) { return !ctx.IsLocal; });
}

SelectionContexts capableLocalSelectionContexts(const SelectionContexts& contexts, std::string_view category,
                                                double complexity) {
  PolicyCheck check(category, complexity);
  // Local contexts are kept first, and the policy then runs only on those.
  return filterContexts(filterLocalSelectionContexts(contexts), [&](const auto& ctx) { return check.qualifies(ctx); });
}

SelectionContexts filterSelectionContextsByCapability(const SelectionContexts& contexts, std::string_view category,
                                                      std::string_view, double complexity) {
  PolicyCheck check(category, complexity);
  return filterContexts(contexts, [&](const auto& ctx) { return check.qualifies(ctx); });
}

}  // namespace selection
