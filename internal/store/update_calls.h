#pragma once
// The daily limit on catalogue updates from the cloud service (five per user per
// UTC day, counted in user_update_calls) and the copies of received update
// payloads kept for inspection or a manual restore.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"
#include "store/store.h"

namespace store {

inline constexpr int64_t kDailyUpdateLimit = 5;

struct UpdateRateLimit {
  bool Allowed = false;
  int64_t Remaining = 0;        // 5 minus today's calls; below zero when more were recorded
  platform::SysTime ResetAt{};  // the next 00:00:00 UTC
};

// Fails with "failed to check rate limit: ...".
Result<UpdateRateLimit> CheckUpdateRateLimit(Store& s, std::string_view username);

// The quota check and the count of the call in one step, so concurrent updates
// of one user cannot all pass the check before any is counted.
struct UpdateCallReservation {
  UpdateRateLimit Limit;  // as it stood before this call was counted
  int64_t CallID = 0;     // the counted call's row; 0 when the quota was used up
};
// Counts one call now when the day's quota allows it; fails with "failed to
// check rate limit: ...".
Result<UpdateCallReservation> ReserveUpdateCall(Store& s, std::string_view username);
// Gives a reserved call back: an update that failed does not use the quota.
Result<void> ReleaseUpdateCall(Store& s, int64_t callID);
// Records one call now; fails with "failed to increment update calls: ...".
Result<void> IncrementUpdateCalls(Store& s, std::string_view username);
// Deletes every call record of the user; the number deleted.
Result<int64_t> ResetUpdateCalls(Store& s, std::string_view username);

// The folder the payload copies go to: velnora/backups under LOCALAPPDATA,
// else APPDATA, else the per-user data folder.
std::filesystem::path PayloadBackupDir();
// "model_update_v3_<user>_<UTC stamp>.json" in PayloadBackupDir(); the full path.
Result<std::string> SaveModelUpdatePayloadBackup(Store& s, std::string_view username, const nlohmann::json& payload);

}  // namespace store
