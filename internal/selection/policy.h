#pragma once
// The building blocks of the ranking: a candidate paired with its normalised
// record and its quality for the prompt's task (a selection context), and the
// policy a prompt's category and complexity set: which capabilities it needs and
// how high a candidate's capability score must reach to qualify. All pure.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "selection/candidate.h"
#include "selection/normalized.h"

namespace selection {

// Points into the candidate list it was built from, which must outlive it;
// candidates that share a deployment id share one normalised record.
struct normalizedSelectionContext {
  const CandidateModel* Candidate = nullptr;
  // The whole record; only buildNormalizedSelectionContexts fills it.
  std::shared_ptr<const NormalizedCandidate> Normalized;
  // The record's figures, always there: all the ranking and the policy read.
  const NormalizedScores* Scores = nullptr;
  double TaskQuality = 0;
  double FinalScore = 0;  // never filled by the ranking
  // The candidate whose record stands for this one's deployment id (itself
  // unless another shares the id), and the number of that id among the
  // candidates the contexts were built from: the diagnostics read both.
  const CandidateModel* RecordOf = nullptr;
  uint32_t DeploymentGroup = 0;
  bool IsLocal = false;  // isLocalSelectionCandidate of the candidate
  // capabilityScore for the category the contexts were built for (normalised,
  // kept alive with the records), worked out once: the filters and the
  // diagnostics ask for it again.
  const std::string* BuiltForCategory = nullptr;
  double Capability = 0;
};
using SelectionContexts = std::vector<normalizedSelectionContext>;

struct selectionPromptPolicy {
  std::string Category;
  std::string ComplexityTier;  // "high", "normal" or "low"
  bool RequireTools = false;
  bool RequireReasoning = false;
  bool RequireCoding = false;
  bool NoThreshold = false;
  bool ExplicitThreshold = false;
  double CapabilityThreshold = 0;

  bool operator==(const selectionPromptPolicy&) const = default;
};

std::string normalizeSelectionPreference(std::string_view preference);
std::string normalizeSelectionCategory(std::string_view category);

SelectionContexts buildNormalizedSelectionContexts(const std::vector<CandidateModel>& candidates,
                                                   std::string_view category, std::string_view preference);
// The same with only the figures of each record (Scores, Normalized left
// empty), for the ranking, which reads no text field of a record. The contexts
// point at the records without owning them, so building, filtering and dropping
// thousands of contexts costs no reference counting: `records` keeps them
// alive and must outlive every context.
SelectionContexts buildRankingSelectionContexts(const std::vector<CandidateModel>& candidates,
                                                std::string_view category, std::shared_ptr<const void>& records);

selectionPromptPolicy deriveSelectionPromptPolicy(std::string_view category, double complexity);
// 300, 500, 700, 850 or 950 by the complexity (950 also for NaN).
double complexityThreshold(double complexity);
// 0 without threshold, the explicit one, else the policy's or the complexity rule's.
double effectiveSelectionThreshold(const selectionPromptPolicy& policy, double complexity);

// The preference arguments below are accepted for symmetry with the callers and
// change no result.
bool qualifiesForSelectionPolicy(std::string_view category, std::string_view preference, double complexity,
                                 const normalizedSelectionContext& ctx);
double taskQualityScore(std::string_view category, std::string_view preference, const normalizedSelectionContext& ctx);
double normalizedCategoryScore(std::string_view category, const NormalizedScores& n);
// The same for a category already normalised (normalizeSelectionCategory).
double normalizedScoreForCategory(std::string_view normalized_category, const NormalizedScores& n);
double capabilityScore(std::string_view category, std::string_view preference, const normalizedSelectionContext& ctx);
// The same for a normalised category.
double contextCapability(const std::string& category, const normalizedSelectionContext& ctx);
double candidateCategoryScore(std::string_view category, const CandidateModel& c);
// The same for a normalised category, with `general` read in place of the
// candidate's ScoreGeneral (the ranking keeps its scores beside the candidates).
double categoryScoreWithGeneral(std::string_view normalized_category, const CandidateModel& c, double general);
bool isLocalSelectionCandidate(const CandidateModel& c);

// Every filter keeps the order of its input.
SelectionContexts filterLocalSelectionContexts(const SelectionContexts& contexts);
SelectionContexts filterNonLocalSelectionContexts(const SelectionContexts& contexts);
SelectionContexts capableLocalSelectionContexts(const SelectionContexts& contexts, std::string_view category,
                                                double complexity);
SelectionContexts filterSelectionContextsByCapability(const SelectionContexts& contexts, std::string_view category,
                                                      std::string_view preference, double complexity);

}  // namespace selection
