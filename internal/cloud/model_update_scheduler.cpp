#include <nlohmann/json.hpp>

#include "cloud/model_update_scheduler.h"
#include "cloud/models.h"
#include "config/cloud.h"
#include "logging/logging.h"
#include "platform/paths.h"
#include "platform/timeutil.h"
#include "store/prefs.h"
#include "store/update_calls.h"
#include "store/users.h"

namespace cloud {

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
    auto key = store::GetUserCloudAPIKey(st, u.Username);
    if (!key || key->empty()) continue;
    // Counted before the update, as on-demand updates are, and given back when it fails.
    auto reserved = store::ReserveUpdateCall(st, u.Username);
    if (!reserved) {
      logging::ErrorLogger.Printf("Auto update: rate limit check failed for {}: {}", u.Username, reserved.error());
      continue;
    }
    if (!reserved->Limit.Allowed) continue;
    const int64_t call = reserved->CallID;

    auto fetched = fetchCloudModelsV3(ctx, *key, u.Username);
    if (fetched.err) {
      if (fetched.status == 401) {
        (void)store::ClearUserCloudAPIKey(st, u.Username);
        logging::InfoLogger.Printf("Auto update: cleared invalid cloud key for {}", u.Username);
      }
      logging::ErrorLogger.Printf("Auto update: cloud fetch failed for {}: {}", u.Username, *fetched.err);
      (void)store::ReleaseUpdateCall(st, call);
      continue;
    }
    const CloudModelsV3Response* payload = fetched.payload ? &*fetched.payload : nullptr;
    if (payloadIsEmpty(payload)) {
      (void)store::SetUserLastModelUpdate(st, u.Username, now);
      continue;
    }
    auto r = applyCloudModelsUpdateV3(st, u.Username, payload);
    if (r.Err) {
      logging::ErrorLogger.Printf("Auto update failed for {}: {}", u.Username, *r.Err);
      (void)store::ReleaseUpdateCall(st, call);
      continue;
    }
    (void)store::SetUserLastModelUpdate(st, u.Username, now);
    logging::InfoLogger.Printf("Auto update completed for {}: {} updated, {} skipped", u.Username, r.Updated, r.Skipped);
  }
}

void runDailyModelUpdates(store::Store& st, const platform::Context& ctx) {
  auto next = platform::Now() + kPassPeriod;
  for (;;) {
    runAutoModelUpdates(st, ctx);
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
}

}  // namespace cloud
