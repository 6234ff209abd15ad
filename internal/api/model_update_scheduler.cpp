#include <nlohmann/json.hpp>

#include "api/cloud_handlers.h"
#include "api/cloud_models.h"
#include "api/server.h"
#include "config/cloud.h"
#include "logging/logging.h"
#include "platform/paths.h"
#include "platform/timeutil.h"
#include "store/prefs.h"
#include "store/update_calls.h"
#include "store/users.h"

namespace api {

namespace {

using namespace std::chrono_literals;

constexpr auto kPassPeriod = std::chrono::hours(24);
// How often the wait looks at the clock again: the wall clock (or a test's
// clock) may move in steps, so the wait never trusts one long sleep.
constexpr auto kClockPoll = 1s;

bool isDue(const store::UserUpdatePref& u, platform::SysTime now) {
  if (!u.LastModelUpdateAt) return true;
  auto days = u.ModelUpdateIntervalDays > 0 ? u.ModelUpdateIntervalDays : 30;
  return now - *u.LastModelUpdateAt >= std::chrono::hours(24 * days);
}

std::string timeText(const std::optional<platform::SysTime>& t) {
  return t ? platform::FormatRFC3339UTC(*t) : "";
}

}  // namespace

void runAutoModelUpdates(store::Store& st, const platform::Context& ctx) {
  // Without a cloud address nobody can be updated and nothing may leave the machine.
  if (!config::CloudAPIBase()) return;
  auto users = store::GetUsersForAutoUpdate(st);
  if (!users) {
    logging::ErrorLogger.Printf("Auto update: failed to get users: {}", users.error());
    return;
  }
  const auto now = platform::Now();
  for (const auto& u : *users) {
    // A shut-down starts no further user; an apply already begun has finished.
    if (ctx.Done()) return;
    if (!isDue(u, now) || u.EncryptedCloudAPIKey.empty()) continue;
    auto quota = store::CheckUpdateRateLimit(st, u.Username);
    if (!quota) {
      logging::ErrorLogger.Printf("Auto update: rate limit check failed for {}: {}", u.Username, quota.error());
      continue;
    }
    if (!quota->Allowed) continue;
    auto key = store::GetUserCloudAPIKey(st, u.Username);
    if (!key || key->empty()) continue;

    auto fetched = fetchCloudModelsV3(ctx, *key, u.Username);
    if (fetched.err) {
      if (fetched.status == 401) {
        (void)store::ClearUserCloudAPIKey(st, u.Username);
        logging::InfoLogger.Printf("Auto update: cleared invalid cloud key for {}", u.Username);
      }
      logging::ErrorLogger.Printf("Auto update: cloud fetch failed for {}: {}", u.Username, *fetched.err);
      continue;
    }
    const CloudModelsV3Response* payload = fetched.payload ? &*fetched.payload : nullptr;
    if (payloadIsEmpty(payload)) {
      (void)store::IncrementUpdateCalls(st, u.Username);
      (void)store::SetUserLastModelUpdate(st, u.Username, now);
      continue;
    }
    auto r = applyCloudModelsUpdateV3(st, u.Username, payload);
    if (r.Err) {
      logging::ErrorLogger.Printf("Auto update failed for {}: {}", u.Username, *r.Err);
      continue;
    }
    (void)store::IncrementUpdateCalls(st, u.Username);
    (void)store::SetUserLastModelUpdate(st, u.Username, now);
    logging::InfoLogger.Printf("Auto update completed for {}: {} updated, {} skipped", u.Username, r.Updated, r.Skipped);
  }
}

void startAutoModelUpdates(Server& s) {
  if (!s.Store) return;
  s.Go([st = s.Store](const platform::Context& ctx) {
    auto next = platform::Now() + kPassPeriod;
    for (;;) {
      runAutoModelUpdates(*st, ctx);
      // Like a repeating timer: firings are 24 h apart from the start, and a
      // pass that overran them all is followed by one pass, not a burst.
      for (;;) {
        auto now = platform::Now();
        if (now >= next) {
          while (next <= now) next += kPassPeriod;
          break;
        }
        auto left = std::chrono::duration_cast<platform::Context::Clock::duration>(next - now);
        if (!ctx.SleepFor(std::min<platform::Context::Clock::duration>(left, kClockPoll))) return;
      }
    }
  });
}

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
  c.JSON(200, {{"remaining_calls", quota->Allowed ? quota->Remaining : 0},
               {"reset_time", platform::FormatRFC3339UTC(quota->ResetAt)},
               {"cloud_api_key_synced_at", timeText(user->CloudAPIKeySyncedAt)},
               {"last_model_update_at", timeText(user->LastModelUpdateAt)},
               {"model_update_interval_days", prefs->ModelUpdateIntervalDays}});
}

void handleResetModelUpdateCalls(Server& s, RequestContext& c) {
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
