#include "store/prefs.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "eventloop/fiber.h"
#include "platform/text.h"
#include "store/crypto.h"
#include "store/row_time.h"
#include "store/table_writes.h"

namespace store {

namespace {

using json = nlohmann::json;

std::string joinComma(const std::optional<std::vector<std::string>>& items) {
  std::string out;
  if (!items) return out;
  for (size_t i = 0; i < items->size(); ++i) {
    if (i > 0) out += ',';
    out += (*items)[i];
  }
  return out;
}

// Decoding keeps the current value for a missing or null key; a value of the
// wrong JSON type fails the whole decode.
void readText(const json& j, const char* key, std::string& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
}
void readInt(const json& j, const char* key, int64_t& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw json::type_error::create(302, fmt::format("{} is not an integer", key), &*it);
    out = it->get<int64_t>();
  }
}
void readReal(const json& j, const char* key, double& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) {
    if (!it->is_number()) throw json::type_error::create(302, fmt::format("{} is not a number", key), &*it);
    out = it->get<double>();
  }
}
void readFlag(const json& j, const char* key, bool& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<bool>();
}

}  // namespace

UserPrefs DefaultUserPrefs() {
  UserPrefs p;
  p.Priority = "balanced";
  p.ModelUpdateIntervalDays = 30;
  p.FallbackDepth = 2;
  return p;
}

void to_json(json& j, const UserPrefs& p) {
  j = json::object();
  j["priority"] = p.Priority;
  j["max_cost_cents_per_request"] = p.MaxCostCentsPerRequest;
  j["latency_tolerance_ms"] = p.LatencyToleranceMs;
  j["default_model_id"] = p.DefaultModelID;
  j["disallowed_models"] = p.DisallowedModels ? json(*p.DisallowedModels) : json(nullptr);
  j["only_free"] = p.OnlyFree;
  j["only_local"] = p.OnlyLocal;
  j["ml_weight"] = p.MLWeight;
  j["max_response_tokens"] = p.MaxResponseTokens;
  j["model_update_interval_days"] = p.ModelUpdateIntervalDays;
  j["fallback_depth"] = p.FallbackDepth;
  j["privacy_routing_target"] = p.PrivacyRoutingTarget;
  j["privacy_routing_model_id"] = p.PrivacyRoutingModelID;
  j["privacy_detection_method"] = p.PrivacyDetectionMethod;
  j["privacy_vector_db_type"] = p.PrivacyVectorDbType;
  j["privacy_vector_db_api_key"] = p.PrivacyVectorDbAPIKey;
  j["privacy_vector_db_index"] = p.PrivacyVectorDbIndex;
  j["privacy_vector_db_namespace"] = p.PrivacyVectorDbNamespace;
  j["privacy_vector_db_host"] = p.PrivacyVectorDbHost;
  j["privacy_vector_db_region"] = p.PrivacyVectorDbRegion;
  j["privacy_embedding_model"] = p.PrivacyEmbeddingModel;
  j["privacy_judge_model_id"] = p.PrivacyJudgeModelID;
  j["privacy_judge_prompt_template"] = p.PrivacyJudgePromptTemplate;
  j["cost_baseline_model_id"] = p.CostBaselineModelID;
}

void from_json(const json& j, UserPrefs& p) {
  readText(j, "priority", p.Priority);
  readReal(j, "max_cost_cents_per_request", p.MaxCostCentsPerRequest);
  readInt(j, "latency_tolerance_ms", p.LatencyToleranceMs);
  readText(j, "default_model_id", p.DefaultModelID);
  if (auto it = j.find("disallowed_models"); it != j.end()) {
    if (it->is_null()) {
      p.DisallowedModels.reset();
    } else {
      p.DisallowedModels = it->get<std::vector<std::string>>();
    }
  }
  readFlag(j, "only_free", p.OnlyFree);
  readFlag(j, "only_local", p.OnlyLocal);
  readReal(j, "ml_weight", p.MLWeight);
  readInt(j, "max_response_tokens", p.MaxResponseTokens);
  readInt(j, "model_update_interval_days", p.ModelUpdateIntervalDays);
  readInt(j, "fallback_depth", p.FallbackDepth);
  readText(j, "privacy_routing_target", p.PrivacyRoutingTarget);
  readText(j, "privacy_routing_model_id", p.PrivacyRoutingModelID);
  readText(j, "privacy_detection_method", p.PrivacyDetectionMethod);
  readText(j, "privacy_vector_db_type", p.PrivacyVectorDbType);
  readText(j, "privacy_vector_db_api_key", p.PrivacyVectorDbAPIKey);
  readText(j, "privacy_vector_db_index", p.PrivacyVectorDbIndex);
  readText(j, "privacy_vector_db_namespace", p.PrivacyVectorDbNamespace);
  readText(j, "privacy_vector_db_host", p.PrivacyVectorDbHost);
  readText(j, "privacy_vector_db_region", p.PrivacyVectorDbRegion);
  readText(j, "privacy_embedding_model", p.PrivacyEmbeddingModel);
  readText(j, "privacy_judge_model_id", p.PrivacyJudgeModelID);
  readText(j, "privacy_judge_prompt_template", p.PrivacyJudgePromptTemplate);
  readText(j, "cost_baseline_model_id", p.CostBaselineModelID);
}

std::optional<std::vector<std::string>> splitCSV(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    auto piece = platform::TrimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

namespace {

Result<UserPrefs> readUserPrefs(Store& s, std::string_view username) {
  UserPrefs p = DefaultUserPrefs();
  std::optional<std::string> vector_key;
  {
    auto c = s.DB().Acquire();
    if (!c) return std::unexpected(c.error());
    auto st = c->Query(
        "SELECT priority, max_cost_cents, latency_tolerance_ms, default_model_id, disallowed_models, only_free, "
        "only_local, ml_weight, max_response_tokens, model_update_interval_days, fallback_depth, "
        "privacy_routing_target, privacy_routing_model_id, privacy_detection_method, privacy_vector_db_type, "
        "privacy_vector_db_api_key, privacy_vector_db_index, privacy_vector_db_namespace, privacy_vector_db_host, "
        "privacy_vector_db_region, privacy_embedding_model, privacy_judge_model_id, privacy_judge_prompt_template, "
        "cost_baseline_model_id FROM user_prefs WHERE user_id = ?",
        username);
    if (!st) return std::unexpected(st.error());
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return p;

    // These three are read as required texts; the rest may be NULL.
    if (st->IsNull(0)) return std::unexpected(rowtime::NullColumn(0, "priority"));
    if (st->IsNull(3)) return std::unexpected(rowtime::NullColumn(3, "default_model_id"));
    if (st->IsNull(4)) return std::unexpected(rowtime::NullColumn(4, "disallowed_models"));

    auto text = [&](int i, std::string& out) {
      if (!st->IsNull(i)) out = st->Text(i);
    };
    auto integer = [&](int i, int64_t& out) {
      if (!st->IsNull(i)) out = st->Int(i);
    };
    auto real = [&](int i, double& out) {
      if (!st->IsNull(i)) out = st->Real(i);
    };

    if (auto priority = st->Text(0); !priority.empty()) p.Priority = priority;
    // "coder" was renamed; rows saved by older builds still carry it.
    if (platform::EqualFoldASCII(platform::TrimSpace(p.Priority), "coder")) p.Priority = "accurate";
    real(1, p.MaxCostCentsPerRequest);
    integer(2, p.LatencyToleranceMs);
    p.DefaultModelID = st->Text(3);
    p.DisallowedModels = splitCSV(st->Text(4));
    p.OnlyFree = st->OptInt(5) == 1;
    p.OnlyLocal = st->OptInt(6) == 1;
    real(7, p.MLWeight);
    integer(8, p.MaxResponseTokens);
    integer(9, p.ModelUpdateIntervalDays);
    integer(10, p.FallbackDepth);
    text(11, p.PrivacyRoutingTarget);
    text(12, p.PrivacyRoutingModelID);
    text(13, p.PrivacyDetectionMethod);
    text(14, p.PrivacyVectorDbType);
    vector_key = st->OptText(15);
    text(16, p.PrivacyVectorDbIndex);
    text(17, p.PrivacyVectorDbNamespace);
    text(18, p.PrivacyVectorDbHost);
    text(19, p.PrivacyVectorDbRegion);
    text(20, p.PrivacyEmbeddingModel);
    text(21, p.PrivacyJudgeModelID);
    text(22, p.PrivacyJudgePromptTemplate);
    text(23, p.CostBaselineModelID);
  }
  if (vector_key && !vector_key->empty()) {
    // Earlier builds wrote this key in clear: what does not decrypt is used as stored.
    auto clear = decryptAPIKey(*vector_key);
    p.PrivacyVectorDbAPIKey = clear ? std::move(*clear) : *vector_key;
  }
  return p;
}

// Every chat request reads its user's preferences; they change only through
// the preference routes, so a copy serves until the table is written.
// Never destroyed: request threads may still ask at exit.
VersionedCache<UserPrefs>& knownPrefs = *new VersionedCache<UserPrefs>;

}  // namespace

Result<UserPrefs> GetUserPrefs(Store& s, std::string_view username) {
  const std::string key(username);
  const uint64_t database = s.DB().ID();
  const uint64_t writes = TableWriteCount(WatchedTable::kUserPrefs);
  if (auto known = knownPrefs.Get(key, database, writes)) return std::move(*known);
  auto p = eventloop::OffLoop([&] { return readUserPrefs(s, username); });
  if (p) knownPrefs.Put(key, database, writes, *p);
  return p;
}

Result<void> SaveUserPrefs(Store& s, std::string_view username, const UserPrefs& p) {
  std::string vector_key;
  if (!p.PrivacyVectorDbAPIKey.empty()) {
    auto enc = encryptAPIKey(p.PrivacyVectorDbAPIKey);
    if (!enc) return std::unexpected(enc.error());
    vector_key = std::move(*enc);
  }
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec(
      "INSERT INTO user_prefs (user_id, priority, max_cost_cents, latency_tolerance_ms, default_model_id, "
      "disallowed_models, only_free, only_local, ml_weight, max_response_tokens, model_update_interval_days, "
      "fallback_depth, privacy_routing_target, privacy_routing_model_id, privacy_detection_method, "
      "privacy_vector_db_type, privacy_vector_db_api_key, privacy_vector_db_index, privacy_vector_db_namespace, "
      "privacy_vector_db_host, privacy_vector_db_region, privacy_embedding_model, privacy_judge_model_id, "
      "privacy_judge_prompt_template, cost_baseline_model_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(user_id) DO UPDATE SET priority = excluded.priority, max_cost_cents = excluded.max_cost_cents, "
      "latency_tolerance_ms = excluded.latency_tolerance_ms, default_model_id = excluded.default_model_id, "
      "disallowed_models = excluded.disallowed_models, only_free = excluded.only_free, "
      "only_local = excluded.only_local, ml_weight = excluded.ml_weight, "
      "max_response_tokens = excluded.max_response_tokens, "
      "model_update_interval_days = excluded.model_update_interval_days, fallback_depth = excluded.fallback_depth, "
      "privacy_routing_target = excluded.privacy_routing_target, "
      "privacy_routing_model_id = excluded.privacy_routing_model_id, "
      "privacy_detection_method = excluded.privacy_detection_method, "
      "privacy_vector_db_type = excluded.privacy_vector_db_type, "
      "privacy_vector_db_api_key = CASE WHEN excluded.privacy_vector_db_api_key = '' "
      "THEN user_prefs.privacy_vector_db_api_key ELSE excluded.privacy_vector_db_api_key END, "
      "privacy_vector_db_index = excluded.privacy_vector_db_index, "
      "privacy_vector_db_namespace = excluded.privacy_vector_db_namespace, "
      "privacy_vector_db_host = excluded.privacy_vector_db_host, "
      "privacy_vector_db_region = excluded.privacy_vector_db_region, "
      "privacy_embedding_model = excluded.privacy_embedding_model, "
      "privacy_judge_model_id = excluded.privacy_judge_model_id, "
      "privacy_judge_prompt_template = excluded.privacy_judge_prompt_template, "
      "cost_baseline_model_id = excluded.cost_baseline_model_id",
      username, p.Priority, p.MaxCostCentsPerRequest, p.LatencyToleranceMs, p.DefaultModelID,
      joinComma(p.DisallowedModels), p.OnlyFree, p.OnlyLocal, p.MLWeight, p.MaxResponseTokens,
      p.ModelUpdateIntervalDays, p.FallbackDepth, p.PrivacyRoutingTarget, p.PrivacyRoutingModelID,
      p.PrivacyDetectionMethod, p.PrivacyVectorDbType, vector_key, p.PrivacyVectorDbIndex, p.PrivacyVectorDbNamespace,
      p.PrivacyVectorDbHost, p.PrivacyVectorDbRegion, p.PrivacyEmbeddingModel, p.PrivacyJudgeModelID,
      p.PrivacyJudgePromptTemplate, p.CostBaselineModelID);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace store
