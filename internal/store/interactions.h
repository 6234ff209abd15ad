#pragma once
// The record of every answered request (user_interactions), the short usage log
// (interactions) and the running totals per user and model (user_stats). Prompt
// and answer texts are never stored.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"
#include "store/store.h"

namespace store {

using platform::SysTime;

// Crosses the HTTP API with each field's own name as its JSON key ("ID",
// "UserID", ...); PromptText and OutputText never leave the process.
struct UserInteraction {
  int64_t ID = 0;
  std::string UserID;
  std::string ModelID;
  std::string Provider;
  std::string PromptText;
  int64_t PromptLen = 0;
  std::string PromptCategory;
  double PromptComplexityScore = 0;
  int64_t EstimatedTokens = 0;
  std::string OutputText;
  int64_t ActualOutputTokens = 0;
  int64_t TimeToFirstTokenMs = 0;
  double OutputTokensPerSecond = 0;
  SysTime Timestamp{};
  int64_t LatencyMs = 0;
  double EstimatedCostCents = 0;
  double ActualCostCents = 0;
  std::optional<int64_t> SatisfactionRating;
  bool SuccessFlag = false;
  std::string ErrorMessage;
  std::string SessionID;
  std::string RequestID;
  SysTime CreatedAt{};
  // Learning signals: declared by the table, neither written nor read here.
  std::optional<int64_t> ResponseViewedDurationMs;
  bool ResponseCopied = false;
  bool ResponseEdited = false;
  bool FollowUpQuery = false;
  bool ModelSwitched = false;
  int64_t RegenerationCount = 0;
  std::string TaskType;
  std::string UserExpertiseLevel;
  std::string TimeOfDay;
  std::optional<int64_t> UrgencyLevel;
  std::optional<double> OutputQualityScore;
  std::optional<int64_t> OutputCompleteness;
  std::optional<int64_t> CitationAccuracy;
  std::optional<int64_t> CodeCorrectness;
  std::string PreferredOutputLength;
  std::string PreferredTone;
  std::optional<double> InstructionFollowingScore;
  std::optional<int64_t> CostAcceptable;
  std::optional<int64_t> WouldPayMore;
  std::string AlternativesShown;
  std::optional<int64_t> RankInRecommendation;
  std::optional<double> RecommendationConfidence;
};

void to_json(nlohmann::json& j, const UserInteraction& u);
void to_json(nlohmann::ordered_json& j, const UserInteraction& u);
void from_json(const nlohmann::json& j, UserInteraction& u);

struct SpeedStats {
  std::string ModelID;
  double AvgLatencyMs = 0;
  double AvgTimeToFirstTokenMs = 0;
  double AvgOutputTokensPerSecond = 0;
  int64_t SampleCount = 0;
};

struct UserModelStats {
  std::string ModelID;
  int64_t RequestCount = 0;
  int64_t TotalTokens = 0;
  double TotalCostCents = 0;
  double AvgLatencyMs = 0;
  SysTime LastUsedAt{};
};

void to_json(nlohmann::json& j, const UserModelStats& s);

Result<void> InsertInteraction(Store& s, std::string_view username, std::string_view modelID, int64_t promptLen,
                               int64_t estimatedTokens, double estimatedCostCents, int64_t latencyMs,
                               SysTime createdAt, std::string_view rawLogPath);

// An empty RequestID is stored as NULL, so requests without one never collide.
Result<void> InsertUserInteraction(Store& s, const UserInteraction& u);

// Newest first (by created_at), at most `limit` rows.
Result<std::vector<UserInteraction>> GetUserInteractionHistory(Store& s, std::string_view username, int64_t limit);

// Fails with "rating must be between 1 and 5" outside 1..5, before any write.
Result<void> UpdateUserInteractionRating(Store& s, std::string_view requestID, int64_t rating);
Result<void> UpdateInteractionCost(Store& s, std::string_view requestID, double costCents);
// The same two writes limited to one user's rows: the rating by request id, the
// cost by row id (rows without a request id included); each gives the number of
// rows written, 0 when none of the user's rows matched.
Result<int64_t> UpdateUserInteractionRatingForUser(Store& s, std::string_view username, std::string_view requestID,
                                                   int64_t rating);
Result<int64_t> UpdateInteractionCostByID(Store& s, std::string_view username, int64_t id, double costCents);

// The user's rows; with `after`, only those whose timestamp is later than it.
Result<int64_t> CountUserInteractions(Store& s, std::string_view username, std::optional<SysTime> after = {});

// Averages over the user's newest `sampleSize` rows with a positive latency (50
// when sampleSize <= 0), by model. A model whose sample has no value at all for
// one of the averaged columns is left out.
Result<std::map<std::string, SpeedStats>> GetRecentSpeedStatsForUser(Store& s, std::string_view username,
                                                                     int64_t sampleSize);

// Adds one request to the running totals of (user, model), in one transaction.
Result<void> UpdateUserStats(Store& s, std::string_view username, std::string_view modelID, int64_t tokens,
                             int64_t latencyMs, double costCents);

// The three records of one answered chat request: the usage row, the
// interaction record and the (user, model) totals.
struct AnsweredRequest {
  std::string Username;
  std::string ModelID;
  int64_t PromptLen = 0;
  int64_t TotalTokens = 0;
  double CostCents = 0;
  int64_t LatencyMs = 0;
  SysTime CreatedAt{};
  UserInteraction Interaction;
  bool UpdateStats = true;  // false: the totals are left alone (tool answers)
};
struct AnsweredRequestWrites {
  Result<void> Interaction;
  Result<void> UserInteraction;
  Result<void> Stats;
};
using AnsweredRequestDone = std::function<void(const AnsweredRequestWrites&)>;
// Queues the three writes (`Database::Defer`): the reply need not wait for the
// disk. They are written with the answers around them in one transaction, one
// statement each: a write that fails is undone alone and reported, the others
// stay. `done` gets the outcome once the transaction is over, on the thread
// that wrote it; it must not use the store.
void RecordAnsweredRequest(Store& s, AnsweredRequest a, AnsweredRequestDone done = {});

// Per-model totals of the user's successful interactions, most used first.
Result<std::vector<UserModelStats>> GetUserStats(Store& s, std::string_view username);

}  // namespace store
