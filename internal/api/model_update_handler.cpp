#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/cloud_handlers.h"
#include "cloud/key_sync.h"
#include "cloud/models.h"
#include "api/provider_refresh.h"
#include "api/server.h"
#include "config/cloud.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/update_calls.h"
#include "store/users.h"

namespace api {

using nlohmann::json;

namespace {

std::string headerOf(const llm::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

// The local answer to a failed fetch, by the status the cloud gave.
void answerFetchFailure(Server& s, RequestContext& c, const std::string& user, const cloud::CloudFetchResult& f) {
  const std::string why = f.err ? f.err->message() : "";
  switch (f.status) {
    case 0:
      return c.JSON(500, {{"error", fmt::format("failed to fetch models: {}", why)}});
    case 401:
      (void)store::ClearUserCloudAPIKey(*s.Store, user);
      return c.JSON(401, {{"error", "cloud api key invalid"},
                          {"message", "Cloud API key is invalid. Please sign in again to resync."}});
    case 403:
      return c.JSON(403, {{"error", "Cloud API authentication failed"},
                          {"message",
                           "Your API key is not authorized for the cloud model update service. Please contact support."},
                          {"details", why}});
    case 404:
      return c.JSON(503, {{"error", "Cloud API service not available"},
                          {"message",
                           "The Velnora model update service is not currently available. Please try again later."},
                          {"code", 503}});
    case 429: {
      std::string remaining = headerOf(f.headers, "X-Daily-Calls-Remaining");
      std::string reset = headerOf(f.headers, "X-Rate-Limit-Reset");
      logging::InfoLogger.Printf("[MODEL-UPDATE] Cloud rate limit: remaining={} reset={}", remaining, reset);
      return c.JSON(429, {{"error", "Cloud API rate limit exceeded"},
                          {"message", why},
                          {"remaining_calls", remaining},
                          {"reset_time", reset}});
    }
    default:
      // A 2xx whose body could not be read is the cloud's fault, and must not
      // read as success to a client that checks only for 2xx.
      return c.JSON(f.status >= 200 && f.status < 300 ? 502 : f.status, {{"error", why}});
  }
}

// An update that fails gives its counted call back: only successes use the quota.
void releaseUpdateCall(store::Store& st, int64_t callID) {
  if (auto r = store::ReleaseUpdateCall(st, callID); !r) {
    logging::ErrorLogger.Printf("Failed to release update call: {}", r.error());
  }
}

json sourceStatus(const cloud::CloudModelsV3Source& src) {
  return {{"endpoint", src.endpoint}, {"status_code", src.status_code}};
}

}  // namespace

void handleModelsUpdate(Server& s, RequestContext& c) {
  const std::string user = GetUserIDFromContext(c);
  if (user.empty()) return c.JSON(401, {{"error", "Authentication required"}});
  if (!s.Store) return c.JSON(500, {{"error", "store not initialized"}});
  logging::InfoLogger.Printf("[MODEL-UPDATE] Update request from user {}", user);

  auto key = cloud::cloudKeyForRequest(s.cloudServices, sentCloudCredentials(c), user);
  if (!key) return c.JSON(400, {{"error", key.error().message()}});

  // Checked and counted in one step, so concurrent updates cannot all pass the
  // check before one of them is counted.
  auto reserved = store::ReserveUpdateCall(*s.Store, user);
  if (!reserved) return c.JSON(500, {{"error", "failed to check rate limit"}});
  const store::UpdateRateLimit* quota = &reserved->Limit;
  const std::string reset = platform::FormatRFC3339UTC(quota->ResetAt);
  logging::InfoLogger.Printf("[MODEL-UPDATE] Rate limit: can_update={} remaining={} reset_time={}", quota->Allowed,
                             quota->Remaining, reset);
  if (!quota->Allowed) {
    return c.JSON(429, {{"error", "Rate limit exceeded"},
                        {"message", "You have reached the maximum of 5 update requests per day"},
                        {"remaining_calls", 0},
                        {"reset_time", reset}});
  }

  // Bound to the server's lifetime rather than the request: a client that hangs
  // up does not cancel the update, a shut-down does.
  auto fetched = cloud::fetchCloudModelsV3(s.ctx, key->key, user);
  if (fetched.err) {
    logging::ErrorLogger.Printf("[MODEL-UPDATE] Cloud fetch error: status={} err={}", fetched.status, *fetched.err);
    releaseUpdateCall(*s.Store, reserved->CallID);
    return answerFetchFailure(s, c, user, fetched);
  }

  const cloud::CloudModelsV3Response* payload = fetched.payload ? &*fetched.payload : nullptr;
  if (cloud::payloadIsEmpty(payload)) {
    logging::InfoLogger.Printf("[MODEL-UPDATE] No raw source payloads returned from cloud API v3");
    (void)store::SetUserLastModelUpdate(*s.Store, user, platform::Now());
    return c.JSON(200, {{"success", true},
                        {"api_version", 3},
                        {"models_updated", 0},
                        {"models_skipped", 0},
                        {"provider_models_updated", 0},
                        {"models_catalog_updated", 0},
                        {"available_models_count", 0},
                        {"available_models_refreshed", false},
                        {"remaining_calls", quota->Remaining - 1},
                        {"reset_time", reset},
                        {"message", "No source payloads returned from cloud API v3"}});
  }

  auto r = cloud::applyCloudModelsUpdateV3(*s.Store, user, payload);
  if (r.Err) {
    logging::ErrorLogger.Printf("[MODEL-UPDATE] Apply failed: err={} rolled_back={} backup_restored={}", *r.Err,
                                r.RolledBack, r.BackupRestored);
    releaseUpdateCall(*s.Store, reserved->CallID);
    if (r.RolledBack) {
      return c.JSON(500, {{"error", r.Err->message()},
                          {"message", "Previous data has been restored"},
                          {"rolled_back", true},
                          {"backup_restored", r.BackupRestored},
                          {"remaining_calls", quota->Remaining}});
    }
    return c.JSON(500, {{"error", r.Err->message()}, {"rolled_back", false}, {"backup_restored", false}});
  }

  logging::InfoLogger.Printf(
      "[MODEL-UPDATE] Applied update: updated={} skipped={} provider_models={} models_catalog={} available_refreshed={}",
      r.Updated, r.Skipped, r.ProviderModelsUpdated, r.ModelsCatalogUpdated, r.AvailableRefreshed);
  (void)store::SetUserLastModelUpdate(*s.Store, user, platform::Now());
  logging::InfoLogger.Printf("Model update completed: {} updated, {} skipped (older data)", r.Updated, r.Skipped);
  // In the background: the reply does not wait for the providers.
  refreshProviderModelsForUser(s, user);
  c.JSON(200, {{"success", true},
               {"api_version", 3},
               {"models_updated", r.Updated},
               {"models_skipped", r.Skipped},
               {"provider_models_updated", r.ProviderModelsUpdated},
               {"models_catalog_updated", r.ModelsCatalogUpdated},
               {"available_models_refreshed", r.AvailableRefreshed},
               {"available_models_count", r.AvailableCount},
               {"artificial_analytics_count", r.AACount},
               {"openrouter_count", r.OpenRouterCount},
               {"payload_backup_path", r.PayloadBackupPath},
               {"source_statuses",
                {{"artificial_analytics", sourceStatus(payload->artificial_analytics)},
                 {"openrouter", sourceStatus(payload->openrouter)}}},
               {"data_repaired", r.DataRepaired},
               {"remaining_calls", quota->Remaining - 1},
               {"reset_time", reset},
               {"message", fmt::format("Successfully updated {} Artificial Analysis rows and {} OpenRouter-backed model "
                                       "rows via v3 (skipped {} older entries)",
                                       r.Updated, r.ModelsCatalogUpdated, r.Skipped)}});
}

}  // namespace api
