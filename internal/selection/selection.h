#pragma once
// Candidate selection: what the candidate pool, the ranking and the HTTP layer
// call. Everything here works on plain CandidateModel lists, except where a
// catalogue is named.
//
// - The candidate record and the one known-free test: candidate.h
//   (CandidateModel, EvaluationTable, IsKnownFree). A price of 0 is an unknown
//   price; only IsKnownFree decides that a candidate costs nothing.
// - The score passes over a pool: scores.h (calculateCategoryScores,
//   CalculateSpeedScores, CalculateCostScores, GetCategoryScoreForModel,
//   CalculateCombinedSpeedScore, FilterCandidatesByCostLimit).
// - Name and provider rules: matching.h; building and enriching candidates and
//   matching names to benchmark rows: enrichment.h.
// - The catalogue snapshot: snapshot.h. CandidateModelSelector::Catalogue()
//   (selector.h) hands a request the store's current CatalogueSnapshot, rebuilt
//   once after any catalogue write and pinned for the rest of the request. Its
//   look-ups (GetProviderModelsByProvider, FindProviderForModel,
//   GetModelToolCapability, IsModelInToolCallingReference,
//   getOpenRouterCapabilityByCandidates, GetOllamaModelCapabilityTags,
//   HasCatalogPrice) answer exactly as the store functions of the same names,
//   without SQL; ClosestCatalogueModel is findClosestOpenRouterModel in a
//   provider's catalogue, indexed and computed once per slug; Benchmarks(),
//   MappedProvider() and PreparedCandidate() give the decoded benchmark rows,
//   their providers and their finished candidates.
// - The store's quick estimate of a prompt (basic test, then the machine-learned
//   category and complexity) and the complexity bucket: prompt_estimate.h
//   (DetectCategoryAndComplexity, GetComplexityType).
// - The per-user adjustments of the general score: bonuses.h
//   (ApplyBehaviorBonus, ApplyAffinityBonus, ExtractModelFamily and the small
//   estimators behind them).
// - The unified pool: normalized.h (NormalizedCandidate, NormalizeUnifiedCandidates)
//   and unified_pool.h (the catalogue gap lists, UnifiedNormalizedPoolBuilder).
// - The ranking: prompt_ranking.h (SmartFilterAndRankWithPrompt,
//   ExplainRankedCandidatesWithPrompt, FilterCoderCapableCandidates), built from
//   the selection contexts and prompt policy of policy.h and the ranking steps
//   and diagnostics of ranking.h.

#include "selection/bonuses.h"
#include "selection/candidate.h"
#include "selection/enrichment.h"
#include "selection/matching.h"
#include "selection/prompt_estimate.h"
#include "selection/normalized.h"
#include "selection/policy.h"
#include "selection/prompt_ranking.h"
#include "selection/ranking.h"
#include "selection/scores.h"
#include "selection/selector.h"
#include "selection/snapshot.h"
#include "selection/unified_pool.h"
