// Routing preferences: the console's whole-record pair under the account path
// and the small /v1 pair for outside clients.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/bind.h"
#include "api/handlers_accounts.h"
#include "api/server.h"
#include "store/prefs.h"

namespace api {

namespace {

using nlohmann::json;

// Every key of the record with its JSON type; values are stored as sent.
constexpr FieldRule kUserPrefsRules[] = {
    {"priority", Kind::kText},
    {"max_cost_cents_per_request", Kind::kNumber},
    {"latency_tolerance_ms", Kind::kInteger},
    {"default_model_id", Kind::kText},
    {"disallowed_models", Kind::kTextList},
    {"only_free", Kind::kBool},
    {"only_local", Kind::kBool},
    {"ml_weight", Kind::kNumber},
    {"max_response_tokens", Kind::kInteger},
    {"model_update_interval_days", Kind::kInteger},
    {"fallback_depth", Kind::kInteger},
    {"privacy_routing_target", Kind::kText},
    {"privacy_routing_model_id", Kind::kText},
    {"privacy_detection_method", Kind::kText},
    {"privacy_vector_db_type", Kind::kText},
    {"privacy_vector_db_api_key", Kind::kText},
    {"privacy_vector_db_index", Kind::kText},
    {"privacy_vector_db_namespace", Kind::kText},
    {"privacy_vector_db_host", Kind::kText},
    {"privacy_vector_db_region", Kind::kText},
    {"privacy_embedding_model", Kind::kText},
    {"privacy_judge_model_id", Kind::kText},
    {"privacy_judge_prompt_template", Kind::kText},
    {"cost_baseline_model_id", Kind::kText},
};

constexpr std::string_view kPriorities[] = {"fast", "cheap", "privacy", "accurate", "balanced", "local_first"};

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
  json reply = *prefs;
  // The vector-database key is written, never read back: an empty one on PUT keeps it.
  reply["privacy_vector_db_api_key"] = "";
  c.JSON(200, reply);
}

void handleUpdateUserPreferences(Server& s, RequestContext& c) {
  auto body = BindJSON(c, kUserPrefsRules);
  if (!body) return abortBind(c, body.error());
  auto* st = storeOr500(s, c);
  if (!st) return;
  store::UserPrefs prefs;
  try {
    body->get_to(prefs);
  } catch (const json::exception&) {
    return answerError(c, 400, "preferences do not fit their fields");
  }
  savePrefs(*st, c, c.Param("id"), prefs, {{"message", "preferences updated successfully"}});
}

void handleV1GetUserPrefs(Server& s, RequestContext& c) {
  auto* st = storeOr500(s, c);
  if (!st) return;
  std::string user = c.Query("user_id").value_or("");
  if (user.empty()) user = GetUserIDFromContext(c);
  auto prefs = store::GetUserPrefs(*st, user);
  if (!prefs) return answerError(c, 500, "failed to retrieve preferences");
  json reply = {{"user_id", user}, {"priority", prefs->Priority}};
  if (prefs->MaxCostCentsPerRequest != 0) reply["max_cost_cents"] = prefs->MaxCostCentsPerRequest;
  c.JSON(200, reply);
}

void handleV1SetUserPrefs(Server& s, RequestContext& c) {
  auto body = BindJSON(c);
  if (!body) return abortBind(c, body.error());
  std::string user = textOf(*body, "user_id");
  if (!user.empty() && !RequireCaller(c, user)) return;
  if (user.empty()) user = GetUserIDFromContext(c);
  auto* st = storeOr500(s, c);
  if (!st) return;

  // Starts from zero: fields the body does not give are reset.
  store::UserPrefs prefs;
  const json& b = *body;
  if (auto it = b.find("priority"); it != b.end() && it->is_string()) {
    const auto& p = it->get_ref<const std::string&>();
    if (std::ranges::find(kPriorities, p) == std::end(kPriorities)) return answerError(c, 400, "invalid priority");
    prefs.Priority = p;
  }
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = b.find(key);
    if (it == b.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto flag = [&](const char* key) {
    auto it = b.find(key);
    return it != b.end() && it->is_boolean() && it->get<bool>();
  };
  // Truncated toward zero; a value beyond the integer range is clamped rather than undefined.
  auto whole = [](double v) {
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
  };
  if (auto v = number("max_cost_cents")) prefs.MaxCostCentsPerRequest = *v;
  if (auto v = number("latency_tolerance_ms")) prefs.LatencyToleranceMs = whole(*v);
  if (auto v = number("fallback_depth")) prefs.FallbackDepth = whole(*v);
  prefs.OnlyFree = flag("only_free");
  prefs.OnlyLocal = flag("only_local");
  savePrefs(*st, c, user, prefs, {{"status", "ok"}});
}

}  // namespace api
