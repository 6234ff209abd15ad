#pragma once
// A user's own endpoints (OpenAI-compatible or Ollama-compatible servers),
// one row of user_custom_models each, addressed by user and a generated
// "custom-" id. The endpoint key is stored sealed, never in the clear.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"
#include "store/sqlite.h"

namespace store {

class Store;

struct UserCustomModel {
  int64_t ID = 0;
  std::string UserID;
  std::string ModelID;       // "custom-" and 12 hex digits
  std::string ProviderType;  // "openai" or "ollama"
  std::string BaseURL;       // trimmed, without trailing "/"
  std::string ModelName;
  bool HasAPIKey = false;  // worked out on every read
  double InputCostPer1M = 0;
  double OutputCostPer1M = 0;
  std::optional<platform::SysTime> LastValidatedAt;  // last successful endpoint check
  int64_t LastValidatedLatencyMs = 0;
  platform::SysTime CreatedAt{};
  platform::SysTime UpdatedAt{};
};

// The record with the key in the clear: used inside the service only, never
// put into a reply (it has no JSON form of its own).
struct UserCustomModelWithKey : UserCustomModel {
  std::string APIKey;
};

void to_json(nlohmann::json& j, const UserCustomModel& m);

// A nullable integer column that may also hold its number as text.
struct sqlNullInt {
  bool Valid = false;
  int64_t Value = 0;
  Result<void> Scan(const store::Value& v);
};

std::string GenerateCustomModelID();
std::string normalizeBaseURL(std::string_view url);
std::string formatTimeOrEmpty(const std::optional<platform::SysTime>& t);
std::optional<platform::SysTime> parseTimePtr(std::string_view text);
platform::SysTime parseTimeOrZero(std::string_view text);

// ID, HasAPIKey, CreatedAt and UpdatedAt of `m` are ignored. A second row with
// the same user and model id fails.
Result<void> AddUserCustomModel(Store& s, const UserCustomModelWithKey& m);
// An empty key keeps the stored one; the number of rows changed, 0 when the
// user has no such model.
Result<int64_t> UpdateUserCustomModel(Store& s, const UserCustomModelWithKey& m);
Result<void> DeleteUserCustomModel(Store& s, std::string_view user_id, std::string_view model_id);
// Newest first.
Result<std::vector<UserCustomModel>> GetUserCustomModels(Store& s, std::string_view user_id);
Result<UserCustomModel> GetUserCustomModel(Store& s, std::string_view user_id, std::string_view model_id);
Result<UserCustomModelWithKey> GetUserCustomModelWithKey(Store& s, std::string_view user_id,
                                                         std::string_view model_id);
Result<void> UpdateCustomModelValidation(Store& s, std::string_view user_id, std::string_view model_id,
                                         int64_t latency_ms);

}  // namespace store
