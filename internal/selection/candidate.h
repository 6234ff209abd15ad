#pragma once
// The candidate record: one model a user could be served by right now, with its
// prices, speeds, benchmark scores and capability flags on common scales.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace selection {

// Benchmark name -> score. Candidates are copied per request by the thousand, so
// the entries are shared between copies and only copied when a copy changes them.
class EvaluationTable {
 public:
  using Entry = std::pair<std::string, double>;
  // The benchmarks the category scores read, each with a fixed slot, so a score
  // pass reads them without searching the table.
  static constexpr std::array<std::string_view, 15> kCategoryKeys = {
      "mmlu_pro",      "gpqa",    "artificial_analysis_intelligence_index", "aime",    "aime_25",
      "math_500",      "artificial_analysis_math_index", "livecodebench",    "scicode", "terminalbench_hard",
      "artificial_analysis_coding_index", "lcr", "tau2", "hle", "ifbench"};
  // The score in slot i of kCategoryKeys, 0 when absent.
  double CategoryValue(size_t slot) const { return storage_ ? storage_->category[slot] : 0.0; }

  bool empty() const { return !storage_ || storage_->entries.empty(); }
  size_t size() const { return storage_ ? storage_->entries.size() : 0; }
  // Entries in ascending key order.
  std::vector<Entry>::const_iterator begin() const { return entries().begin(); }
  std::vector<Entry>::const_iterator end() const { return entries().end(); }

  // The score under `key`, or nullptr when there is none.
  const double* Find(std::string_view key) const;
  // The score under `key`, 0 when there is none.
  double Get(std::string_view key) const {
    const double* v = Find(key);
    return v ? *v : 0.0;
  }
  void Set(std::string_view key, double value);

  bool operator==(const EvaluationTable& o) const { return entries() == o.entries(); }

 private:
  struct Storage {
    std::vector<Entry> entries;
    std::array<double, kCategoryKeys.size()> category{};
  };
  const std::vector<Entry>& entries() const;
  std::shared_ptr<const Storage> storage_;
};

struct CandidateModel {
  std::string ModelID;
  std::string Name;
  std::string Provider;
  std::string ModelSlug;
  double PriceBlended3to1 = 0;
  double PriceInputTokens = 0;
  double PriceOutputTokens = 0;
  double CostCentsPerToken = 0;
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;
  double MedianTimeToFirstAnswerToken = 0;
  EvaluationTable EvaluationScores;
  double ScoreGeneral = 0;
  double ScoreMath = 0;
  double ScoreCodeGen = 0;
  double ScoreAnalysis = 0;
  double ScoreChat = 0;
  double SpeedScore = 0;
  double CostScore = 0;
  double BehaviorBonusScore = 0;
  double SimilarityBonusScore = 0;
  std::string DataSource;
  double EstimationConfidence = 0;
  std::string CreatorName;
  std::string CreatorSlug;
  bool IsLocal = false;
  std::string Source;
  double ParameterSize = 0;
  bool SupportsToolCalling = false;
  bool SupportsReasoning = false;
  bool SupportsCoding = false;
  std::vector<std::string> CapabilityTags;

  bool operator==(const CandidateModel&) const = default;
};

void to_json(nlohmann::json& j, const EvaluationTable& t);
void from_json(const nlohmann::json& j, EvaluationTable& t);
// Every key is written except an empty "capability_tags".
void to_json(nlohmann::json& j, const CandidateModel& c);
void from_json(const nlohmann::json& j, CandidateModel& c);

// The one known-free test. The catalogue stores a missing price as 0, so a price
// of 0 says nothing: a remote candidate is free only when its name contains
// "free" (any case) or its model id ends in ":free". Local models and custom
// endpoints (IsLocal) cost nothing per token.
bool IsKnownFree(const CandidateModel& c);

}  // namespace selection
