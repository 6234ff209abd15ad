/*
 * Adjusts each candidate's general score for one request with two bonuses: one from the behaviour
 * ranker's prediction and one from the user's affinity table. For the behaviour bonus, the
 * category and complexity become the request-wide ranker inputs once. Each candidate's family,
 * quality tier, cost and latency come from its own fields, and the prediction is stored while a
 * centred, weighted form of it is added to ScoreGeneral. The affinity bonus looks each candidate
 * up by model id. Both passes cap the weight at 1 and change the candidates in place. Because the
 * behaviour pass reads ScoreGeneral to infer the tier, any earlier change to ScoreGeneral shifts
 * that tier.
 */
#include "selection/bonuses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "ml/behavior/behavior.h"
#include "platform/number.h"
#include "platform/text.h"

namespace selection {

namespace {

// Tried in this order: "gpt" before "o3", "llama" before "ling", and so on.
constexpr std::array<std::string_view, 26> kFamilies = {
    "gpt",     "claude", "llama",   "gemini",   "gemma", "mistral", "qwen",      "deepseek", "glm",
    "command", "grok",   "o3",      "o4",       "nova",  "hunyuan", "ibm",       "kimi",     "ling",
    "longcat", "magistral", "mai",  "mimo",     "minimax", "qwq",   "ring",      "step"};

// The family words grouped by first letter, each with its place in kFamilies.
struct FamilyIndex {
  // The 128 slots cover every ASCII first letter, and each list keeps the kFamilies order.
  std::array<std::vector<std::pair<std::string_view, size_t>>, 128> byFirst;
  FamilyIndex() {
    for (size_t i = 0; i < kFamilies.size(); ++i) byFirst[static_cast<unsigned char>(kFamilies[i][0])].push_back({kFamilies[i], i});
  }
};

// The earliest family of the list that the text contains, ignoring ASCII
// case: one pass over the text instead of one search per family, as the bonus
// runs this for every candidate of a pool.
std::string_view familyIn(std::string_view text) {
  static const FamilyIndex index;
  size_t best = kFamilies.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // ASCII upper-case letters are lowered, because every family word is lower-case and is indexed
    // by its first byte.
    const auto c = static_cast<unsigned char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i]);
    // Non-ASCII bytes are skipped; this also keeps the index inside the 128-slot array.
    if (c >= 128) continue;
    for (const auto& [family, place] : index.byFirst[c]) {
      // best only ever moves to an earlier place, so the family listed first wins wherever it sits
      // in the text. For example, "llama-gpt-x" yields "gpt".
      if (place < best && family.size() <= text.size() - i && platform::EqualFoldASCII(text.substr(i, family.size()), family)) {
        best = place;
      }
    }
  }
  return best < kFamilies.size() ? kFamilies[best] : std::string_view{};
}

}  // namespace

std::string ExtractModelFamily(std::string_view modelID, std::string_view creatorSlug) {
  if (auto f = familyIn(modelID); !f.empty()) return std::string(f);
  // "unknown" is returned only when the model id has no family and the slug is empty. A non-empty
  // slug without a family is returned lower-cased.
  if (creatorSlug.empty()) return "unknown";
  if (auto f = familyIn(creatorSlug); !f.empty()) return std::string(f);
  return platform::LowerASCII(creatorSlug);
}

int64_t EstimateRespTokensFromCategory(std::string_view category) {
  const std::string c = platform::LowerASCII(category);
  // Lower-cased first so that any case matches; every other name gets 200.
  if (c == "chat") return 150;
  if (c == "code" || c == "code_generation") return 400;
  if (c == "math") return 300;
  if (c == "analysis") return 500;
  return 200;
}

std::string NormalizeCategoryForML(std::string_view category) {
  std::string c = platform::LowerASCII(category);
  if (c == "coding" || c == "code_generation") return "code";
  if (c == "mathematics") return "math";
  if (c == "conversation") return "chat";
  if (c == "creative") return "creative_writing";
  return c;
}

int64_t EstimatePromptLenFromComplexity(double complexity) {
  // For example, complexity 0.5 gives ⌊100 × 2⌋ = 200. SaturatingInt64 bounds results that would
  // overflow.
  return platform::SaturatingInt64(std::floor(100 * (1 + 2 * complexity)));
}

int64_t InferQualityTier(double scoreGeneral) {
  if (scoreGeneral >= 900) return 4;
  if (scoreGeneral >= 750) return 3;
  if (scoreGeneral >= 600) return 2;
  return 1;
}

int64_t EstimateLatencyFromSpeed(double timeToFirstTokenSeconds, double outputTokensPerSecond) {
  // The time to first token comes first: 0.35 s gives 350 ms. Otherwise 10 000 divided by the
  // output speed is used, so 50 tokens/s gives 200.
  if (timeToFirstTokenSeconds > 0) return platform::SaturatingInt64(std::floor(1000 * timeToFirstTokenSeconds));
  if (outputTokensPerSecond > 0) return platform::SaturatingInt64(std::floor(10 * 1000 / outputTokensPerSecond));
  return 500;
}

BehaviorPredictor ShippedBehaviorPredictor() {
  auto ranker = behavior::GetRanker();
  // An empty function makes ApplyBehaviorBonus do nothing.
  if (!ranker) return {};
  // Copies the dereferenced ranker into the closure, so the returned predictor does not depend on
  // the local variable.
  return [r = *ranker](const BehaviorInputs& in) {
    // The ranker's history features are fixed priors: the service keeps no per-model win record.
    return r->Predict(behavior::ExtractFeatures(in.PromptLength, in.QualityTier, in.CostPer1K, in.LatencyMs,
                                                in.ResponseTokens, in.Category, in.Family, 0.55, 500, 0.52, 100));
  };
}

void ApplyBehaviorBonus(std::vector<CandidateModel>& candidates, std::string_view category, double complexity,
                        double weight) {
  // Returns early so that the ranker is not fetched when nothing would change.
  if (candidates.empty() || weight <= 0) return;
  ApplyBehaviorBonus(candidates, category, complexity, weight, ShippedBehaviorPredictor());
}

void ApplyBehaviorBonus(std::vector<CandidateModel>& candidates, std::string_view category, double complexity,
                        double weight, const BehaviorPredictor& predict) {
  if (candidates.empty() || weight <= 0 || !predict) return;
  // A normalized prediction of 0.8 at full weight adds 60, and 0.5 adds nothing.
  const double w = std::min(weight, 1.0);
  const std::string mlCategory = NormalizeCategoryForML(category);
  // Request-wide fields are filled once, and the per-candidate fields are overwritten on every
  // pass of the loop.
  BehaviorInputs in;
  in.ResponseTokens = EstimateRespTokensFromCategory(category);
  in.PromptLength = EstimatePromptLenFromComplexity(complexity);
  in.Category = mlCategory;
  for (auto& c : candidates) {
    // in.Family views this string, which lives until predict returns within the same iteration.
    const std::string family = ExtractModelFamily(c.ModelID, c.CreatorSlug);
    in.Family = family;
    in.QualityTier = InferQualityTier(c.ScoreGeneral);
    // The blended price is divided by 100 to give the ranker's cost feature.
    in.CostPer1K = c.PriceBlended3to1 / 100;
    in.LatencyMs = EstimateLatencyFromSpeed(c.MedianTimeToFirstTokenSeconds, c.MedianOutputTokensPerSecond);
    const double p = predict(in);
    c.BehaviorBonusScore = p;
    c.ScoreGeneral += 200 * (behavior::NormalizeScore(p) - 0.5) * w;
  }
}

void ApplyAffinityBonus(std::vector<CandidateModel>& candidates, const std::map<std::string, double>& affinities,
                        double weight) {
  if (candidates.empty() || affinities.empty() || weight <= 0) return;
  const double w = std::min(weight, 1.0);
  for (auto& c : candidates) {
    // Only exact model-id matches get a bonus; the others keep their SimilarityBonusScore
    // unchanged.
    auto it = affinities.find(c.ModelID);
    if (it == affinities.end()) continue;
    // For example, affinity 0.6 with weight 2 gives 50 × 0.6 × 1 = 30.
    const double bonus = 50 * std::clamp(it->second, 0.0, 1.0) * w;
    c.SimilarityBonusScore = bonus;
    c.ScoreGeneral += bonus;
  }
}

}  // namespace selection
