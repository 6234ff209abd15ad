// Routing preferences: the console's whole-record pair under the account path
// and the small /v1 pair for outside clients.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/http.h"
#include "api/handlers_accounts.h"
#include "api/server.h"
#include "store/prefs.h"

namespace api {

namespace {

using nlohmann::json;

// Every key of the record with its JSON type; values are stored as sent.
void bindUserPrefs(BodyBinder& bind, store::UserPrefs& p) {
  // Each key binds by its JSON type; a key the body leaves out keeps the default-constructed
  // field, so a PUT replaces the whole record.
  bind.Text({"priority"}, p.Priority)
      .Number({"max_cost_cents_per_request"}, p.MaxCostCentsPerRequest)
      .Int({"latency_tolerance_ms"}, p.LatencyToleranceMs)
      .Text({"default_model_id"}, p.DefaultModelID)
      .TextList({"disallowed_models"}, p.DisallowedModels)
      .Bool({"only_free"}, p.OnlyFree)
      .Bool({"only_local"}, p.OnlyLocal)
      .Number({"ml_weight"}, p.MLWeight)
      .Int({"max_response_tokens"}, p.MaxResponseTokens)
      .Int({"model_update_interval_days"}, p.ModelUpdateIntervalDays)
      .Int({"fallback_depth"}, p.FallbackDepth)
      .Text({"privacy_routing_target"}, p.PrivacyRoutingTarget)
      .Text({"privacy_routing_model_id"}, p.PrivacyRoutingModelID)
      .Text({"privacy_detection_method"}, p.PrivacyDetectionMethod)
      .Text({"privacy_vector_db_type"}, p.PrivacyVectorDbType)
      .Text({"privacy_vector_db_api_key"}, p.PrivacyVectorDbAPIKey)
      .Text({"privacy_vector_db_index"}, p.PrivacyVectorDbIndex)
      .Text({"privacy_vector_db_namespace"}, p.PrivacyVectorDbNamespace)
      .Text({"privacy_vector_db_host"}, p.PrivacyVectorDbHost)
      .Text({"privacy_vector_db_region"}, p.PrivacyVectorDbRegion)
      .Text({"privacy_embedding_model"}, p.PrivacyEmbeddingModel)
      .Text({"privacy_judge_model_id"}, p.PrivacyJudgeModelID)
      .Text({"privacy_judge_prompt_template"}, p.PrivacyJudgePromptTemplate)
      .Text({"cost_baseline_model_id"}, p.CostBaselineModelID);
}

// Accepted only by the /v1 setter; the console's PUT stores any priority text.
constexpr std::string_view kPriorities[] = {"fast", "cheap", "privacy", "accurate", "balanced", "local_first"};

// Answers 500 or 200 itself, so callers return right after it.
void savePrefs(store::Store& st, RequestContext& c, std::string_view user, const store::UserPrefs& p,
               const json& ok) {
  if (!store::SaveUserPrefs(st, user, p)) return answerError(c, 500, "failed to save preferences");
  c.JSON(200, ok);
}

}  // namespace

void handleGetUserPreferences(Server& s, RequestContext& c) {
  auto* st = storeOr500(s, c);
  if (!st) return;
  auto prefs = store::GetUserPrefs(*st, c.Param("id"));
  if (!prefs) return answerError(c, 500, "failed to retrieve preferences");
  // The reply starts as the full stored record; only the key below is blanked.
  json reply = *prefs;
  // The vector-database key is written, never read back: an empty one on PUT keeps it.
  reply["privacy_vector_db_api_key"] = "";
  c.JSON(200, reply);
}

void handleUpdateUserPreferences(Server& s, RequestContext& c) {
  store::UserPrefs prefs;
  auto bind = BodyBinder::Rules(c);
  bindUserPrefs(bind, prefs);
  // A body that fails to bind is answered before the store is looked up.
  if (!bind) return abortBind(c, bind);
  auto* st = storeOr500(s, c);
  if (!st) return;
  savePrefs(*st, c, c.Param("id"), prefs, {{"message", "preferences updated successfully"}});
}

void handleV1GetUserPrefs(Server& s, RequestContext& c) {
  auto* st = storeOr500(s, c);
  if (!st) return;
  std::string user = c.Query("user_id").value_or("");
  // Without a user_id query, the user comes from the authenticated context.
  if (user.empty()) user = GetUserIDFromContext(c);
  auto prefs = store::GetUserPrefs(*st, user);
  if (!prefs) return answerError(c, 500, "failed to retrieve preferences");
  json reply = {{"user_id", user}, {"priority", prefs->Priority}};
  // max_cost_cents is left out when it is zero, so zero and unset look the same to the client.
  if (prefs->MaxCostCentsPerRequest != 0) reply["max_cost_cents"] = prefs->MaxCostCentsPerRequest;
  c.JSON(200, reply);
}

void handleV1SetUserPrefs(Server& s, RequestContext& c) {
  auto bind = BodyBinder::Rules(c);
  // Only the JSON object is bound here; each field is then read by type below.
  if (!bind) return abortBind(c, bind);
  // Any value of another type than its field's counts as absent.
  const json& b = bind.Object();
  std::string user = textMember(b, "user_id").value_or("");
  // A named user must be the caller. An unnamed request falls back to the context user, which
  // needs no further check.
  if (!user.empty() && !RequireCaller(c, user)) return;
  if (user.empty()) user = GetUserIDFromContext(c);
  auto* st = storeOr500(s, c);
  if (!st) return;

  // Starts from zero: fields the body does not give are reset.
  store::UserPrefs prefs;
  if (auto p = textMember(b, "priority")) {
    // Exact, case-sensitive match: "Fast" is refused with 400 and nothing is saved.
    if (std::ranges::find(kPriorities, *p) == std::end(kPriorities)) return answerError(c, 400, "invalid priority");
    prefs.Priority = *p;
  }
  // Truncated toward zero; a value beyond the integer range is clamped rather than undefined.
  auto whole = [](double v) {
    // The limit lies below the int64 maximum (about 9.22e18), so the cast stays defined: 1e20
    // becomes 9.2e18, 3.9 becomes 3 and -3.9 becomes -3.
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
  };
  // The cost keeps its fractional part; only the two integer fields go through whole.
  if (auto v = numberMember(b, "max_cost_cents")) prefs.MaxCostCentsPerRequest = *v;
  if (auto v = numberMember(b, "latency_tolerance_ms")) prefs.LatencyToleranceMs = whole(*v);
  if (auto v = numberMember(b, "fallback_depth")) prefs.FallbackDepth = whole(*v);
  // A missing or non-boolean value sets the flag to false.
  prefs.OnlyFree = boolMember(b, "only_free").value_or(false);
  prefs.OnlyLocal = boolMember(b, "only_local").value_or(false);
  savePrefs(*st, c, user, prefs, {{"status", "ok"}});
}

}  // namespace api
