#pragma once
// Routing preferences, at most one row per user in user_prefs. A user who never
// saved any reads the defaults. The vector-database key is clear in the record
// and encrypted only in its column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "store/store.h"

namespace store {

// Members start at their zero values, the way a decoded request body fills
// them; DefaultUserPrefs() gives the preferences of a user without a row.
struct UserPrefs {
  std::string Priority;
  double MaxCostCentsPerRequest = 0;
  int64_t LatencyToleranceMs = 0;
  std::string DefaultModelID;
  std::optional<std::vector<std::string>> DisallowedModels;
  bool OnlyFree = false;
  bool OnlyLocal = false;
  double MLWeight = 0;
  int64_t MaxResponseTokens = 0;
  int64_t ModelUpdateIntervalDays = 0;
  int64_t FallbackDepth = 0;
  std::string PrivacyRoutingTarget;
  std::string PrivacyRoutingModelID;
  std::string PrivacyDetectionMethod;
  std::string PrivacyVectorDbType;
  std::string PrivacyVectorDbAPIKey;
  std::string PrivacyVectorDbIndex;
  std::string PrivacyVectorDbNamespace;
  std::string PrivacyVectorDbHost;
  std::string PrivacyVectorDbRegion;
  std::string PrivacyEmbeddingModel;
  std::string PrivacyJudgeModelID;
  std::string PrivacyJudgePromptTemplate;
  std::string CostBaselineModelID;

  bool operator==(const UserPrefs&) const = default;
};

// Priority "balanced", update interval 30 days, fallback depth 2, the rest zero.
UserPrefs DefaultUserPrefs();

// Every key is written; absent DisallowedModels is JSON null. Decoding keeps
// the current value of a missing or null key and fails on a value of the wrong type.
void to_json(nlohmann::json& j, const UserPrefs& p);
void from_json(const nlohmann::json& j, UserPrefs& p);

// The user's preferences; the defaults when the user has no row. On a failed
// read the defaults are DefaultUserPrefs(), for callers that go on with them.
Result<UserPrefs> GetUserPrefs(Store& s, std::string_view username);

// One upsert; an empty vector-database key keeps the stored one.
Result<void> SaveUserPrefs(Store& s, std::string_view username, const UserPrefs& p);

// Trimmed non-empty pieces between commas; nothing for the empty text.
std::optional<std::vector<std::string>> splitCSV(std::string_view text);

}  // namespace store
