// The update quota's status and reset, and the start of the daily update pass
// in the server's wait group.

#include "api/cloud_handlers.h"
#include "api/server.h"
#include "cloud/model_update_scheduler.h"
#include "platform/paths.h"
#include "platform/timeutil.h"
#include "store/prefs.h"
#include "store/update_calls.h"
#include "store/users.h"

namespace api {

namespace {

// An absent time becomes the empty string, so the status reply always carries both time keys,
// blank when the user never synced or never updated.
std::string timeText(const std::optional<platform::SysTime>& t) {
  return t ? platform::FormatRFC3339UTC(*t) : "";
}

}  // namespace

// Without a store nothing is scheduled; otherwise the daily pass runs as a task of the server's
// wait group, and the lambda captures its own copy of the store handle rather than the Server.
void startAutoModelUpdates(Server& s) {
  if (!s.Store) return;
  s.Go([st = s.Store](const platform::Context& ctx) { cloud::runDailyModelUpdates(*st, ctx); });
}

// The checks run in this order and the first failure decides the status, so an unknown user gets
// 404 before any quota or preference lookup.
void handleGetModelUpdateStatus(Server& s, RequestContext& c) {
  const std::string id = c.Param("id");
  if (id.empty()) return c.JSON(400, {{"error", "user_id required"}});
  if (!s.Store) return c.JSON(500, {{"error", "store not initialized"}});
  auto user = store::GetUser(*s.Store, id);
  if (!user) return c.JSON(404, {{"error", "user not found"}});
  auto quota = store::CheckUpdateRateLimit(*s.Store, id);
  if (!quota) return c.JSON(500, {{"error", "failed to check rate limit"}});
  auto prefs = store::GetUserPrefs(*s.Store, id);
  if (!prefs) return c.JSON(500, {{"error", "failed to retrieve preferences"}});
  // When the quota says the user is not allowed, remaining_calls is reported as 0 whatever
  // Remaining holds.
  c.JSON(200, {{"remaining_calls", quota->Allowed ? quota->Remaining : 0},
               {"reset_time", platform::FormatRFC3339UTC(quota->ResetAt)},
               {"cloud_api_key_synced_at", timeText(user->CloudAPIKeySyncedAt)},
               {"last_model_update_at", timeText(user->LastModelUpdateAt)},
               {"model_update_interval_days", prefs->ModelUpdateIntervalDays}});
}

void handleResetModelUpdateCalls(Server& s, RequestContext& c) {
  // Reset stays off unless the variable is exactly "true"; unset, "TRUE" or "1" all give 403
  // before the id is read.
  if (platform::Getenv("ALLOW_RATE_LIMIT_RESET").value_or("") != "true") {
    return c.JSON(403, {{"error", "reset not enabled"}});
  }
  const std::string id = c.Param("id");
  if (id.empty()) return c.JSON(400, {{"error", "user_id required"}});
  if (!s.Store) return c.JSON(500, {{"error", "store not initialized"}});
  auto deleted = store::ResetUpdateCalls(*s.Store, id);
  if (!deleted) return c.JSON(500, {{"error", "failed to reset update calls"}});
  c.JSON(200, {{"message", "update calls reset"}, {"rows_deleted", *deleted}});
}

}  // namespace api
