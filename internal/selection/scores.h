#pragma once
// Scores the ranking compares, all on a 0 to 1000 scale: five category scores
// from the benchmark figures, a speed score and a cost score relative to the
// pool, the category look-up with its penalty for estimated benchmarks, a
// combined speed figure and the cost-limit filter.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "selection/candidate.h"

namespace selection {

// Median per benchmark key of the values above 0; keys without one are absent.
std::map<std::string, double, std::less<>> calculateMedians(const std::vector<CandidateModel>& pool);
// Sets the five category scores of every candidate, normalised to the pool's best.
void calculateCategoryScores(std::vector<CandidateModel>& pool);
void normalizeScores(std::vector<CandidateModel>& pool);

void CalculateSpeedScores(std::vector<CandidateModel>& pool);
// Known-free candidates (IsKnownFree) score 1000; a paid candidate is placed on a
// log scale between the cheapest price and the 95th percentile. A remote
// candidate with no price (all 0) is unknown, not free, and scores 0.
void CalculateCostScores(std::vector<CandidateModel>& pool);

// The candidate's score for a category, reduced for estimated benchmarks (a
// "[DEBUG] ..." line on standard output says by how much).
double GetCategoryScoreForModel(std::string_view category, const CandidateModel& c);
// Effective tokens per second of a 1000-token answer, waiting for the first token.
double CalculateCombinedSpeedScore(double tokens_per_second, double time_to_first_token);
std::vector<CandidateModel> FilterCandidatesByCostLimit(const std::vector<CandidateModel>& pool, double limit_cents);

}  // namespace selection
