// The training routes over the server's LocalTrainer and store. Every route
// acts for the caller: the trigger trains the key's owner, the read-outs name
// the caller in "user_id" (the route table's user mark checks it).

#include "api/training_handlers.h"

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/http.h"
#include "api/server.h"
#include "logging/logging.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "store/interactions.h"
#include "store/users.h"
#include "training/training.h"

namespace api {

namespace {

using json = nlohmann::json;
using logging::ErrorLogger;
using logging::InfoLogger;

// The job limit passed to GetTrainingHistory.
constexpr int64_t kHistoryJobs = 10;

// Used when the server has no LocalTrainer, which is the case exactly when it was built without a
// store.
void answerTrainerUnavailable(RequestContext& c) {
  c.JSON(503, {{"status", "unavailable"}, {"error", "Local training service not configured"}});
}

// The "user_id" query parameter, or a 400 answered and nothing.
std::optional<std::string> requiredUserQuery(RequestContext& c) {
  // A missing and an empty parameter are treated the same; the value is not trimmed.
  std::string user = c.Query("user_id").value_or("");
  if (user.empty()) {
    c.JSON(400, {{"error", "user_id query parameter required"}});
    return std::nullopt;
  }
  return user;
}

}  // namespace

// Body errors are answered before the trainer check, so a malformed body gets a 400 even on a
// server without a trainer. Training runs synchronously inside the request.
void handleTrainingTrigger(Server& s, RequestContext& c) {
  auto caller = GetUserFromContext(c);
  if (!caller) {
    c.JSON(401, {{"error", "Authentication required"}});
    return;
  }
  // "user_id" is read for its type only: the key's owner is the one trained.
  std::string named;
  std::vector<json> data;
  auto bind = BodyBinder::Rules(c);
  bind.Text({"user_id"}, named).ObjectList({"training_data"}, data);
  // Covers both a body that does not parse and fields of the wrong type.
  if (!bind) {
    // A body that is no JSON at all is told by the parser's own words.
    const std::string details = bind.ParseError().value_or(std::string(bind.Failure()));
    ErrorLogger.Printf("failed to parse training request: {}", details);
    c.JSON(400, {{"error", "invalid request format"}, {"details", details}});
    return;
  }
  // An empty "training_data" list is refused before any conversion.
  if (data.empty()) {
    c.JSON(400, {{"error", "no training data provided"}});
    return;
  }
  std::vector<training::TrainingDataPoint> points;
  points.reserve(data.size());
  // A failed item is logged with its index and raw JSON, then skipped; the remaining items still
  // train. For example, with three items and one bad, two are trained, and "data_points" comes
  // from the trainer's result.
  for (size_t i = 0; i < data.size(); ++i) {
    const json& item = data[i];
    try {
      points.push_back(item.get<training::TrainingDataPoint>());
    } catch (const json::exception& e) {
      ErrorLogger.Printf("failed to unmarshal training data point {}: {}, raw: {}", i, e.what(), item.dump());
    }
  }
  // Reached only when every item failed to convert.
  if (points.empty()) {
    ErrorLogger.Printf("no valid training data after conversion from {} items", data.size());
    c.JSON(400, {{"error", "no valid training data provided"}});
    return;
  }
  if (!s.localTrainer) {
    answerTrainerUnavailable(c);
    return;
  }
  // The authenticated caller is trained, whatever "user_id" the body named.
  const std::string& user = caller->Username;
  InfoLogger.Printf("Training locally for user {} with {} data points", user, points.size());
  auto result = s.localTrainer->Train(user, points);
  if (!result) {
    ErrorLogger.Printf("local training failed: {}", result.error().message());
    c.JSON(500, {{"error", "training failed"}, {"details", result.error().message()}});
    return;
  }
  c.JSON(200, {{"message", "Training completed successfully (local)"},
               {"job_id", result->JobID},
               {"user_id", user},
               {"status", result->Status},
               {"data_points", result->DataPoints},
               {"models_updated", result->ModelsUpdated},
               {"duration_ms", result->DurationMs}});
}

// When both parameters are given, job_id wins; the job lookup is scoped to the caller's id, while
// the user_id path uses the query value as given.
void handleTrainingStatus(Server& s, RequestContext& c) {
  std::string jobID = c.Query("job_id").value_or("");
  std::string userID = c.Query("user_id").value_or("");
  if (jobID.empty() && userID.empty()) {
    c.JSON(400, {{"error", "job_id or user_id query parameter required"}});
    return;
  }
  if (!s.localTrainer) {
    answerTrainerUnavailable(c);
    return;
  }
  // A job id of another user's job reads as an unknown job.
  auto status = !jobID.empty() ? s.localTrainer->GetTrainingStatusForUser(jobID, GetUserIDFromContext(c))
                               : s.localTrainer->GetLatestTrainingStatus(userID);
  // No job found is a 200 "idle" answer, not an error.
  if (!status) {
    c.JSON(200, {{"status", "idle"}, {"message", "no active job"}});
    return;
  }
  c.JSON(200, *status);
}

// since_last counts the interactions after the user's last completed job; with no completed job it
// counts from the epoch, so it equals total.
void handleTrainingInteractionCount(Server& s, RequestContext& c) {
  auto user = requiredUserQuery(c);
  if (!user) return;
  if (!s.Store || !s.localTrainer) {
    c.JSON(503, {{"error", "store not available"}});
    return;
  }
  auto total = store::CountUserInteractions(*s.Store, *user);
  if (!total) {
    c.JSON(500, {{"error", "failed to count interactions"}});
    return;
  }
  platform::SysTime since{};  // the epoch when no job has completed yet
  // The outer check is the lookup's success, the inner one whether a completed job exists; a
  // failed lookup also leaves the epoch.
  if (auto last = s.localTrainer->LastCompletedJobTime(*user); last && *last) since = **last;
  auto sinceLast = store::CountUserInteractions(*s.Store, *user, since);
  // If the second count fails, since_last falls back to the total.
  c.JSON(200, {{"total", *total}, {"since_last", sinceLast ? *sinceLast : *total}});
}

void handleTrainingHistory(Server& s, RequestContext& c) {
  auto user = requiredUserQuery(c);
  if (!user) return;
  if (!s.Store || !s.localTrainer) {
    c.JSON(503, {{"error", "store not available"}});
    return;
  }
  auto jobs = s.localTrainer->GetTrainingHistory(*user, kHistoryJobs);
  if (!jobs) {
    c.JSON(500, {{"error", "failed to query training history"}});
    return;
  }
  c.JSON(200, {{"jobs", jobs->empty() ? json::array() : json(*jobs)}});
}

void handleTrainingAffinities(Server& s, RequestContext& c) {
  auto user = requiredUserQuery(c);
  if (!user) return;
  if (!s.localTrainer) {
    c.JSON(503, {{"error", "local training not available"}});
    return;
  }
  auto affinities = s.localTrainer->GetUserAffinities(*user);
  if (!affinities) {
    c.JSON(500, {{"error", "failed to get affinities"}});
    return;
  }
  // Starting from an empty array, a user with no affinities gets "affinities": [].
  json list = json::array();
  for (const auto& a : *affinities) {
    list.push_back({{"model_id", a.ModelID},
                    {"affinity_score", a.AffinityScore},
                    {"interaction_count", a.InteractionCount},
                    {"avg_reward", a.AvgReward}});
  }
  c.JSON(200, {{"affinities", std::move(list)}});
}

void handleGetTrainingKey(Server& s, RequestContext& c) {
  auto user = requiredUserQuery(c);
  if (!user) return;
  // Without a store the reply is 200 with has_key false, and no user check is made.
  bool hasKey = false;
  std::string savedAt;
  if (s.Store) {
    auto account = store::GetUser(*s.Store, *user);
    // An unknown user is a 403 here, not a 404.
    if (!account) {
      c.JSON(403, {{"error", "User not found"}});
      return;
    }
    // What is stored, never the key itself.
    hasKey = !account->VelnoraAPIKey.empty();
    // saved_at is the account's UpdatedAt, which records the row's last update rather than the
    // key's own save time.
    if (hasKey) savedAt = platform::FormatRFC3339UTC(account->UpdatedAt);
  }
  // is_active only mirrors has_key.
  c.JSON(200, {{"user_id", *user}, {"has_key", hasKey}, {"saved_at", savedAt}, {"is_active", hasKey}});
}

void handleSaveTrainingKey(Server& s, RequestContext& c) {
  auto user = requiredUserQuery(c);
  if (!user) return;
  std::string key;
  // A missing or non-text "api_key" gives this 400; the store is checked only after this.
  if (!BodyBinder::Rules(c).Text({"api_key", kRequired}, key)) {
    c.JSON(400, {{"error", "api_key field required in JSON body"}});
    return;
  }
  InfoLogger.Printf("SaveTrainingKey - Attempting to save key for user_id: {}", *user);
  if (!s.Store) {
    c.JSON(500, {{"error", "Database not available"}});
    return;
  }
  // Exactly the caller's own row: the user mark made the named user the caller.
  auto rows = store::SetUserTrainingKey(*s.Store, *user, key);
  // Zero rows (no such user) and a store error give the client the same 500; only the log tells
  // them apart.
  if (!rows || *rows == 0) {
    ErrorLogger.Printf("SaveTrainingKey - Failed to save training key for user {}: {}", *user,
                       rows ? "user not found" : rows.error().message());
    c.JSON(500, {{"error", "Failed to save API key"}});
    return;
  }
  InfoLogger.Printf("SaveTrainingKey - Updated user: {} with key (rows affected: {})", *user, *rows);
  c.JSON(200, {{"message", "Training API key saved successfully"}, {"user_id", *user}, {"rows_updated", *rows}});
}

void handleDownloadRecommendations(Server& s, RequestContext& c) {
  // Unlike the other read-outs, the user id is trimmed here.
  std::string user(platform::TrimSpace(c.Query("user_id").value_or("")));
  if (user.empty()) {
    c.JSON(400, {{"error", "user_id query parameter required"}});
    return;
  }
  // "X-API-Key" is the training key only beside an "Authorization" header;
  // without one it was the router key, which must never leave the machine.
  std::string key;
  // The key is chosen in this order: this header, then the user's stored training key, then
  // TRAINING_API_KEY; if all are empty, the request is sent with no key header.
  if (!platform::TrimSpace(c.Header("Authorization")).empty()) {
    key = std::string(platform::TrimSpace(c.Header("X-API-Key")));
  }
  if (key.empty() && s.Store) {
    if (auto stored = store::GetUserTrainingKey(*s.Store, user)) key = *stored;
  }
  if (key.empty()) key = platform::Getenv("TRAINING_API_KEY").value_or("");
  // The request's context goes to the HTTP client along with the request.
  auto info = downloadAndLoadRecommendations(c.Context(), user, key);
  if (!info) {
    // Every failure, including an unconfigured service or a bad file name, is reported as a 502.
    c.JSON(502, {{"error", "download failed: " + info.error().message()}});
    return;
  }
  // The version and generated_at fields carry the empty strings that the download fills in.
  c.JSON(200, {{"user_id", user},
               {"status", "downloaded"},
               {"file", info->path},
               {"size_bytes", info->sizeBytes},
               {"recommendations_version", info->version},
               {"recommendations_generated_at", info->generatedAt}});
}

}  // namespace api
