/*
 * Converts the training types to and from JSON. Writing emits every field, leaves out unset
 * optionals, and renders times as nanosecond RFC 3339 UTC text, with the zero time shown as year
 * one. Reading a feedback record resets it first, then treats absent and null fields alike,
 * leaving their defaults. A wrongly typed integer, timestamp or text field throws a JSON
 * type_error instead of being coerced, so one bad field rejects the whole record.
 */
#include <nlohmann/json.hpp>

#include "training/training.h"

namespace training {

namespace {

using nlohmann::json;

json timeJSON(platform::SysTime t) {
  // The zero time crosses the API as year one, the way clients already read it.
  if (t == platform::SysTime{}) return "0001-01-01T00:00:00Z";
  return platform::FormatRFC3339NanoUTC(t);
}

// Both absence and null mean "not given". The pointer refers into j and is valid only while j
// lives.
const json* field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// A float such as 1.5, or a string, throws instead of being truncated. An absent or null field
// leaves out unchanged.
void readInt(const json& j, const char* key, int64_t& out) {
  const json* v = field(j, key);
  if (!v) return;
  if (!v->is_number_integer()) {
    throw json::type_error::create(302, fmt::format("\"{}\" must be an integer", key), v);
  }
  out = v->get<int64_t>();
}

// Any JSON number is accepted, integers included. Strings and booleans throw the library's own
// type error.
void readNumber(const json& j, const char* key, double& out) {
  if (const json* v = field(j, key)) out = v->get<double>();
}

// A value that is not a string throws the library's type error.
void readText(const json& j, const char* key, std::string& out) {
  if (const json* v = field(j, key)) out = v->get<std::string>();
}

}  // namespace

// The keys are the same ones from_json reads, so a record written here reads back the same.
void to_json(json& j, const TrainingDataPoint& p) {
  j = json{{"timestamp", timeJSON(p.Timestamp)},
           {"prompt_id", p.PromptID},
           {"task_type", p.TaskType},
           {"complexity", p.Complexity},
           {"model_id", p.ModelID},
           {"latency_ms", p.LatencyMs},
           {"cost", p.Cost},
           {"user_id", p.UserID},
           {"speed_sensitivity", p.SpeedSensitivity},
           {"quality_sensitivity", p.QualitySensitivity},
           {"cost_sensitivity", p.CostSensitivity},
           {"response_viewed_duration_ms", p.ResponseViewedDurationMs},
           {"response_copied", p.ResponseCopied},
           {"response_exported", p.ResponseExported},
           {"follow_up_count", p.FollowUpCount},
           {"regeneration_count", p.RegenerationCount},
           {"output_quality_score", p.OutputQualityScore}};
  // Leaving out unset optionals keeps them unset when the record is read back, instead of turning
  // into 0.
  if (p.CodeCorrectness) j["code_correctness"] = *p.CodeCorrectness;
  if (p.EditDistance) j["edit_distance"] = *p.EditDistance;
  j["cost_acceptable"] = p.CostAcceptable;
  j["would_pay_more"] = p.WouldPayMore;
  j["was_recommended"] = p.WasRecommended;
}

void from_json(const json& j, TrainingDataPoint& p) {
  if (!j.is_object()) throw json::type_error::create(302, "a feedback record must be an object", &j);
  // Resetting first means fields absent from j never keep values from a previous use of p.
  p = TrainingDataPoint{};
  if (const json* v = field(j, "timestamp")) {
    // get_ref throws a type_error when the timestamp is not a string.
    const auto& text = v->get_ref<const std::string&>();
    auto t = platform::ParseRFC3339(text);
    if (!t) throw json::type_error::create(302, "\"timestamp\" is not RFC 3339 text", v);
    p.Timestamp = *t;
  }
  readText(j, "prompt_id", p.PromptID);
  readText(j, "task_type", p.TaskType);
  // Complexity is read as a number here, not as text.
  readNumber(j, "complexity", p.Complexity);
  readText(j, "model_id", p.ModelID);
  readInt(j, "latency_ms", p.LatencyMs);
  readNumber(j, "cost", p.Cost);
  readText(j, "user_id", p.UserID);
  readNumber(j, "speed_sensitivity", p.SpeedSensitivity);
  readNumber(j, "quality_sensitivity", p.QualitySensitivity);
  readNumber(j, "cost_sensitivity", p.CostSensitivity);
  readInt(j, "response_viewed_duration_ms", p.ResponseViewedDurationMs);
  readInt(j, "response_copied", p.ResponseCopied);
  readInt(j, "response_exported", p.ResponseExported);
  readInt(j, "follow_up_count", p.FollowUpCount);
  readInt(j, "regeneration_count", p.RegenerationCount);
  readNumber(j, "output_quality_score", p.OutputQualityScore);
  // The presence check comes first so that an absent or null value leaves the optional empty. A
  // non-integer still throws inside readInt.
  if (field(j, "code_correctness")) {
    int64_t v = 0;
    readInt(j, "code_correctness", v);
    p.CodeCorrectness = v;
  }
  // Unlike code_correctness, any number is accepted here, fractional values included.
  if (const json* v = field(j, "edit_distance")) p.EditDistance = v->get<double>();
  readInt(j, "cost_acceptable", p.CostAcceptable);
  readInt(j, "would_pay_more", p.WouldPayMore);
  readInt(j, "was_recommended", p.WasRecommended);
}

void to_json(json& j, const ModelPerformance& m) {
  j = json{{"model_id", m.ModelID},
           {"task_scores", m.TaskScores},
           {"total_uses", m.TotalUses},
           {"avg_reward", m.AvgReward},
           {"last_updated", timeJSON(m.LastUpdated)}};
}

void to_json(json& j, const UserAffinity& a) {
  j = json{{"user_id", a.UserID},
           {"model_id", a.ModelID},
           {"affinity_score", a.AffinityScore},
           {"interaction_count", a.InteractionCount},
           {"avg_reward", a.AvgReward}};
}

void to_json(json& j, const ContextRecommendation& r) {
  j = json{{"task_type", r.TaskType},     {"complexity", r.Complexity}, {"preference", r.Preference},
           {"ranked_models", r.RankedModels}, {"scores", r.Scores},       {"confidence", r.Confidence}};
}

// The similarity and the performance go out under the keys "similarity_matrix" and
// "model_performance".
void to_json(json& j, const RecommendationsFile& f) {
  j = json{{"version", f.Version},
           {"user_id", f.UserID},
           {"generated_at", timeJSON(f.GeneratedAt)},
           {"recommendations", f.Recommendations},
           {"similarity_matrix", f.Similarity},
           {"model_performance", f.Performance}};
}

void to_json(json& j, const TrainingResult& r) {
  j = json{{"job_id", r.JobID},
           {"status", r.Status},
           {"data_points", r.DataPoints},
           {"models_updated", r.ModelsUpdated},
           {"duration_ms", r.DurationMs}};
  // Left out entirely when the result carries no recommendations.
  if (r.Recommendations) j["recommendations"] = *r.Recommendations;
}

void to_json(json& j, const TrainingJobStatus& s) {
  j = json{{"job_id", s.JobID},
           {"status", s.Status},
           {"data_points", s.DataPoints},
           {"models_updated", s.ModelsUpdated},
           {"started_at", s.StartedAt}};
  // Empty texts are left out. user_id appears only when set, and the status reads in tables.cpp
  // clear it before returning.
  if (!s.CompletedAt.empty()) j["completed_at"] = s.CompletedAt;
  if (!s.Error.empty()) j["error"] = s.Error;
  if (s.UserID) j["user_id"] = *s.UserID;
}

void to_json(json& j, const TrainingHistoryEntry& e) {
  j = json{{"job_id", e.JobID},
           {"status", e.Status},
           {"data_points", e.DataPoints},
           {"models_updated", e.ModelsUpdated},
           {"started_at", e.StartedAt}};
  if (!e.CompletedAt.empty()) j["completed_at"] = e.CompletedAt;
  if (!e.ErrorMessage.empty()) j["error_message"] = e.ErrorMessage;
}

}  // namespace training
