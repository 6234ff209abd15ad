#pragma once
// Models on the user's own machine: the user's registered local models, the
// aliases that tie a local model to the catalogue model it is a build of, and
// the measured speed of local models (one row per test run).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"

namespace store {

using platform::Result;

class Store;

struct UserLocalModel {
  int64_t ID = 0;
  std::string UserID;
  std::string ModelID;
  std::string Provider;  // the local runtime
  std::string ModelName;
  std::string Endpoint;
  std::string QualityTier;
  bool SupportsCode = false;
  bool LongContext = false;
  platform::SysTime CreatedAt{};
};

struct LocalModelAlias {
  int64_t ID = 0;
  std::string LocalModelID;      // unique
  std::string CanonicalModelID;  // the catalogue model it stands for
  std::string Notes;
  platform::SysTime CreatedAt{};  // time of the last save
};

struct LocalModelPerformance {
  int64_t ID = 0;
  std::string ModelID;
  std::string ModelName;
  std::string Endpoint;
  std::string PromptComplexity;  // "simple", "moderate" or "complex"
  std::string PromptText;
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;
  double MedianTimeToFirstAnswerToken = 0;
  int64_t TotalTokens = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  double TotalTimeSeconds = 0;
  int64_t TestIterations = 0;
  platform::SysTime TestedAt{};
  std::string Notes;  // left out of JSON when empty
};

void to_json(nlohmann::json& j, const UserLocalModel& m);
void to_json(nlohmann::json& j, const LocalModelAlias& a);
void to_json(nlohmann::json& j, const LocalModelPerformance& p);

// ID and CreatedAt are ignored; a second registration of the same model id by
// the same user fails with a conflict.
Result<void> AddUserLocalModel(Store& s, const UserLocalModel& m);
// Both answer the number of rows they changed: 0 when the user has no such model.
Result<int64_t> UpdateUserLocalModel(Store& s, const UserLocalModel& m);
Result<int64_t> DeleteUserLocalModel(Store& s, std::string_view user_id, std::string_view model_id);
// In no fixed order; a NULL flag or tier makes the read fail.
Result<std::vector<UserLocalModel>> GetUserLocalModels(Store& s, std::string_view user_id);

// Inserts, or replaces the canonical id, notes and time of the local model's alias (the row id stays).
Result<void> SaveLocalModelAlias(Store& s, const LocalModelAlias& a);
// Nothing when the local model has no alias.
Result<std::optional<LocalModelAlias>> GetLocalModelAlias(Store& s, std::string_view local_model_id);
// Fails with "alias N not found" when there is no such row.
Result<void> DeleteLocalModelAlias(Store& s, int64_t id);
// Ordered by local model id.
Result<std::vector<LocalModelAlias>> ListLocalModelAliases(Store& s);

// Adds one row per run. The test time is stored in UTC so that ordering the
// stored text orders the times.
Result<void> SaveLocalModelPerformance(Store& s, const LocalModelPerformance& p);
// Newest first.
Result<std::vector<LocalModelPerformance>> GetLocalModelPerformance(Store& s, std::string_view model_id);
// The newest rows of every model and complexity (ties all returned), by model,
// then "simple", "moderate", "complex" (other complexities first).
Result<std::vector<LocalModelPerformance>> GetLatestLocalModelPerformance(Store& s);
// True when a row's model id or model name equals the argument; false on any failure.
bool HasLocalModelPerformance(Store& s, std::string_view model);

}  // namespace store
