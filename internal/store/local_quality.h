#pragma once
// Scores a local model borrows from its most similar benchmarked model: the
// local name (an Ollama tag or a GGUF file name) is normalised, its family,
// the family's creator and its parameter size are derived, every benchmarked
// model is scored for similarity (or a user-set alias names the model), and
// the borrowed scores are kept as one local_model_quality row, derived once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"

namespace store {

using platform::Result;

class Store;

struct LocalModelQuality {
  int64_t ID = 0;
  std::string ModelID;    // local model name, unique
  std::string ModelName;  // same as ModelID
  std::string SourceModelID;    // aa_id of the benchmarked model
  std::string SourceModelName;  // its display name
  std::string SourceProvider;   // its creator slug
  std::string MatchType;  // "alias", "name", "provider", "family", "base_family" or "size_only"
  double ParameterSize = 0;  // billions, of the local model
  double MMLUPro = 0, GPQA = 0, HumanEval = 0, LiveCodeBench = 0, Math500 = 0, AIME = 0;
  double CodingIndex = 0, MathIndex = 0, IntelligenceIndex = 0;
  double ScoreGeneral = 0, ScoreMath = 0, ScoreCodeGen = 0, ScoreAnalysis = 0, ScoreChat = 0;
  platform::SysTime CreatedAt{};
  platform::SysTime UpdatedAt{};
};

void to_json(nlohmann::json& j, const LocalModelQuality& q);

// Name helpers, shared with the matching of custom endpoints to benchmarked models.
std::string stripGGUFSuffixes(std::string_view name);
std::string NormalizeModelName(std::string_view name);
std::string extractLocalModelFamily(std::string_view name);
std::string extractBaseFamily(std::string_view family);
// The creator slug a model family belongs to ("qwen" -> "alibaba"); empty for an unknown family.
std::string familyCreator(std::string_view family);
// Billions of parameters: the number before the first size tag ("14b", "3.8b",
// "8x22b" as 8 × 22) that starts a word; 7 when the name has none.
double ExtractParameterSize(std::string_view name);
double extractAAModelSize(std::string_view slug, std::string_view display_name);

// A benchmark row (as the catalogue lists it) and how it was found.
struct AAModelMatch {
  nlohmann::json Model;
  std::string MatchType;
  double Score = 0;
};

// The most similar row of `rows` (highest intelligence index first) for the
// name, by the fuzzy rules alone; "no suitable AA model found for <name>" below 10 points.
Result<AAModelMatch> matchSimilarAAModel(const std::vector<nlohmann::json>& rows, std::string_view name);
// The record a local model borrows from a matched row, with derived scores (no id, zero times).
LocalModelQuality qualityFromMatch(std::string_view local_name, const AAModelMatch& match);

bool HasLocalModelQuality(Store& s, std::string_view model_id);
Result<LocalModelQuality> GetLocalModelQuality(Store& s, std::string_view model_id);
// Upsert on model_id; a later save keeps model_name, parameter_size and created_at.
Result<void> SaveLocalModelQuality(Store& s, const LocalModelQuality& q);
Result<void> DeleteLocalModelQuality(Store& s, std::string_view model_id);

// The alias's model when the local name has one that a benchmark slug matches,
// else the fuzzy match of the name (or of the alias's canonical id).
Result<AAModelMatch> FindSimilarAAModel(Store& s, std::string_view local_name);
// The stored record, or a fresh derivation that is saved first.
Result<LocalModelQuality> EnrichAndPersistLocalModelQuality(Store& s, std::string_view local_name);

}  // namespace store
