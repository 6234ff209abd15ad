/*
 * Implements the copy-on-write benchmark table and the JSON mapping of candidate records, and ends
 * with the free-model test. EvaluationTable keeps its entries sorted by key in shared, immutable
 * storage: lookups binary-search it. Each Set builds new storage that holds the change and
 * refreshed category slots, so copies made before the change keep the old values. Both from_json
 * functions start from a default value and take only keys of the expected JSON type, so missing or
 * mistyped fields keep their defaults.
 */
#include "selection/candidate.h"

#include <algorithm>

#include "platform/text.h"

namespace selection {

namespace {
// A table with no storage returns this empty vector, so entries() can always hand out a reference.
const std::vector<EvaluationTable::Entry> kNoEntries;

// Compares against a string_view key, so lower_bound needs no temporary string.
bool keyLess(const EvaluationTable::Entry& e, std::string_view key) { return e.first < key; }
}  // namespace

const std::vector<EvaluationTable::Entry>& EvaluationTable::entries() const {
  // A default-constructed table has null storage.
  return storage_ ? storage_->entries : kNoEntries;
}

const double* EvaluationTable::Find(std::string_view key) const {
  const auto& all = entries();
  auto it = std::lower_bound(all.begin(), all.end(), key, keyLess);
  // The pointer points into the shared storage, so it stays valid only until the next Set on this
  // table, which swaps in new storage.
  return it != all.end() && it->first == key ? &it->second : nullptr;
}

void EvaluationTable::Set(std::string_view key, double value) {
  // The shared storage is never modified; other tables that share it keep seeing the old entries.
  auto copy = std::make_shared<Storage>();
  copy->entries = entries();
  auto& all = copy->entries;
  auto it = std::lower_bound(all.begin(), all.end(), key, keyLess);
  if (it != all.end() && it->first == key) {
    it->second = value;
  } else {
    // Inserting at the lower_bound position keeps the ascending order that Find, begin and end
    // rely on.
    all.emplace(it, std::string(key), value);
  }
  // Category slots carry over from the previous storage, or start at zero on the first Set.
  copy->category = storage_ ? storage_->category : decltype(copy->category){};
  // A key that names a category also updates its slot so that CategoryValue can skip the search.
  // For example, Set("gpqa", 0.6) fills slot 1.
  for (size_t i = 0; i < kCategoryKeys.size(); ++i) {
    if (kCategoryKeys[i] == key) copy->category[i] = value;
  }
  // storage_ is replaced only after the copy is complete, so an exception while building it leaves
  // the table unchanged.
  storage_ = std::move(copy);
}

void to_json(nlohmann::json& j, const EvaluationTable& t) {
  j = nlohmann::json::object();
  for (const auto& [k, v] : t) j[k] = v;
}

void from_json(const nlohmann::json& j, EvaluationTable& t) {
  // Resets first, so non-object JSON yields an empty table; members with non-numeric values are
  // skipped.
  t = EvaluationTable();
  if (!j.is_object()) return;
  for (const auto& [k, v] : j.items()) {
    if (v.is_number()) t.Set(k, v.get<double>());
  }
}

void to_json(nlohmann::json& j, const CandidateModel& c) {
  j = nlohmann::json{{"model_id", c.ModelID},
                     {"name", c.Name},
                     {"provider", c.Provider},
                     {"model_slug", c.ModelSlug},
                     {"price_blended_3_to_1", c.PriceBlended3to1},
                     {"price_input_tokens", c.PriceInputTokens},
                     {"price_output_tokens", c.PriceOutputTokens},
                     {"cost_cents_per_token", c.CostCentsPerToken},
                     {"median_output_tokens_per_second", c.MedianOutputTokensPerSecond},
                     {"median_time_to_first_token_seconds", c.MedianTimeToFirstTokenSeconds},
                     {"median_time_to_first_answer_token", c.MedianTimeToFirstAnswerToken},
                     {"evaluation_scores", c.EvaluationScores},
                     {"score_general", c.ScoreGeneral},
                     {"score_math", c.ScoreMath},
                     {"score_code_gen", c.ScoreCodeGen},
                     {"score_analysis", c.ScoreAnalysis},
                     {"score_chat", c.ScoreChat},
                     {"speed_score", c.SpeedScore},
                     {"cost_score", c.CostScore},
                     {"behavior_bonus_score", c.BehaviorBonusScore},
                     {"similarity_bonus_score", c.SimilarityBonusScore},
                     {"data_source", c.DataSource},
                     {"estimation_confidence", c.EstimationConfidence},
                     {"creator_name", c.CreatorName},
                     {"creator_slug", c.CreatorSlug},
                     {"is_local", c.IsLocal},
                     {"source", c.Source},
                     {"parameter_size", c.ParameterSize},
                     {"supports_tool_calling", c.SupportsToolCalling},
                     {"supports_reasoning", c.SupportsReasoning},
                     {"supports_coding", c.SupportsCoding}};
  // Omitted when empty, which from_json reads back as an empty list, so the record round-trips
  // unchanged.
  if (!c.CapabilityTags.empty()) j["capability_tags"] = c.CapabilityTags;
}

void from_json(const nlohmann::json& j, CandidateModel& c) {
  // These helpers assign only when the key is present and holds the matching JSON type.
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  auto number = [&](const char* key, double& out) {
    if (auto it = j.find(key); it != j.end() && it->is_number()) out = it->get<double>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (auto it = j.find(key); it != j.end() && it->is_boolean()) out = it->get<bool>();
  };
  // Resets first, so fields missing from the JSON take their defaults rather than earlier values.
  c = CandidateModel();
  text("model_id", c.ModelID);
  text("name", c.Name);
  text("provider", c.Provider);
  text("model_slug", c.ModelSlug);
  number("price_blended_3_to_1", c.PriceBlended3to1);
  number("price_input_tokens", c.PriceInputTokens);
  number("price_output_tokens", c.PriceOutputTokens);
  number("cost_cents_per_token", c.CostCentsPerToken);
  number("median_output_tokens_per_second", c.MedianOutputTokensPerSecond);
  number("median_time_to_first_token_seconds", c.MedianTimeToFirstTokenSeconds);
  number("median_time_to_first_answer_token", c.MedianTimeToFirstAnswerToken);
  // Not type-checked here: the table's from_json yields an empty table for anything other than an
  // object.
  if (auto it = j.find("evaluation_scores"); it != j.end()) c.EvaluationScores = it->get<EvaluationTable>();
  number("score_general", c.ScoreGeneral);
  number("score_math", c.ScoreMath);
  number("score_code_gen", c.ScoreCodeGen);
  number("score_analysis", c.ScoreAnalysis);
  number("score_chat", c.ScoreChat);
  number("speed_score", c.SpeedScore);
  number("cost_score", c.CostScore);
  number("behavior_bonus_score", c.BehaviorBonusScore);
  number("similarity_bonus_score", c.SimilarityBonusScore);
  text("data_source", c.DataSource);
  number("estimation_confidence", c.EstimationConfidence);
  text("creator_name", c.CreatorName);
  text("creator_slug", c.CreatorSlug);
  flag("is_local", c.IsLocal);
  text("source", c.Source);
  number("parameter_size", c.ParameterSize);
  flag("supports_tool_calling", c.SupportsToolCalling);
  flag("supports_reasoning", c.SupportsReasoning);
  flag("supports_coding", c.SupportsCoding);
  if (auto it = j.find("capability_tags"); it != j.end() && it->is_array()) {
    for (const auto& tag : *it) {
      // Tags that are not strings are dropped.
      if (tag.is_string()) c.CapabilityTags.push_back(tag.get<std::string>());
    }
  }
}

bool IsKnownFree(const CandidateModel& c) {
  // Local candidates count as free, whatever their price.
  if (c.IsLocal) return true;
  // Scans in place: the cost pass asks this of every candidate of every pool.
  std::string_view name = c.Name;
  // Searches for "free" in any case anywhere in the name, so "Model X FREE" matches. The cheap
  // first-letter test skips most positions, and i + 4 <= size keeps every substring inside the
  // name.
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if ((name[i] == 'f' || name[i] == 'F') && platform::EqualFoldASCII(name.substr(i, 4), "free")) return true;
  }
  // This suffix test is case-sensitive.
  return std::string_view(c.ModelID).ends_with(":free");
}

}  // namespace selection
