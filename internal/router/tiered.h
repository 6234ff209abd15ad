#pragma once
// The tiered (V3) classifier: hard signals, keyword heuristics, then the
// machine-learned classifier, with a readable trace of how it decided; its
// complexity score; and the code tiering of coding prompts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "router/features.h"
#include "router/router.h"

namespace router {

// ---- Complexity score (raw 0 to 100 per V3 category) ----
int64_t approxJSONDepth(std::string_view prompt);
double bracketRatio(std::string_view prompt, const PromptFeatures& f);
double punctuationDensity(std::string_view prompt, const PromptFeatures& f);
double uniqueWordRatio(std::string_view prompt, const PromptFeatures& f);
int64_t codeNestingDepth(std::string_view prompt);
int64_t cyclomaticProxy(std::string_view prompt);
int64_t toolArgCount(std::string_view prompt);
double recursionBonus(std::string_view prompt);
double reasoningClauseDepth(std::string_view prompt);
double clamp100(double v);
double clamp01(double v);
double v3ComplexityRawScore(std::string_view category, std::string_view prompt, const PromptFeatures& f);
std::string v3ComplexityLevel(std::string_view category, double raw);
double v3ComplexityConfidence(double categoryConfidence, double raw);

// ---- Tier-1 heuristics ----
double chatHeuristicConfidence(std::string_view prompt, const PromptFeatures& f);
double toolHeuristicConfidence(std::string_view prompt, const PromptFeatures& f);
double codingHeuristicConfidence(std::string_view prompt, const PromptFeatures& f);
double reasoningHeuristicConfidence(std::string_view prompt, const PromptFeatures& f);
bool hasExplicitToolIntentSignal(std::string_view text);

// ---- Tiered classifier ----
struct V3Classification {
  std::string Category;  // "BASIC", "SIMPLE", "CHAT", "TOOL", "CODING" or "REASONING"
  std::string Label;     // category, or category "-" level
  std::vector<std::string> Trace;
  double CategoryConfidence = 0;
  double Complexity = 0;
  double ComplexityConfidence = 0;
};

std::string normalizeV3Mode(std::string_view mode);
uint32_t fnvLikeHash(std::string_view text);
bool shouldApplyV3(const RouteRequest& req, const RouterConfig& cfg);
V3Classification classifyAndEstimateV3WithTrace(const RouteRequest& req, const PromptFeatures& f,
                                                const RouterConfig& cfg);
// The same; the trace is left empty.
V3Classification classifyAndEstimateV3(const RouteRequest& req, const PromptFeatures& f, const RouterConfig& cfg);
CategoryVerdict resolveTier2SemanticCategory(std::string_view prompt, const PromptFeatures& f);
std::string mapLegacyMLCategoryToV3(std::string_view label);
std::string mapV3CategoryToLegacy(std::string_view v3Category);

// ---- Code tiering ----
struct CodeTierResult {
  int64_t Tier = 1;  // 1 (easy) to 4 (hard)
  int64_t MaxNesting = 0;
  double Entropy = 0;
  double LogicDensity = 0;
  int64_t UniqueIdentifiers = 0;
};

CodeTierResult CalculateTier(std::string_view code);
int64_t calculateNesting(std::string_view code);
double calculateEntropy(std::string_view text);
double calculateLogicDensity(std::string_view text);
int64_t countUniqueIdentifiers(std::string_view text);
bool containsHardKeywords(std::string_view text);

}  // namespace router
