#include "store/interactions.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "store/reader.h"
#include "store/row_time.h"

namespace store {

namespace {

using json = nlohmann::json;

template <class J, class T>
J optJSON(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class T>
void readOpt(const json& j, const char* key, std::optional<T>& out) {
  if (auto it = j.find(key); it != j.end()) {
    if (it->is_null()) {
      out.reset();
    } else {
      out = it->get<T>();
    }
  }
}

template <class T>
void readPlain(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

void readTime(const json& j, const char* key, SysTime& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = rowtime::FromJSON(*it);
}

std::optional<std::string> nullWhenEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

namespace {

// Both JSON forms write the keys in the record's order.
template <class J>
void writeInteraction(J& j, const UserInteraction& u) {
  j = J::object();
  j["ID"] = u.ID;
  j["UserID"] = u.UserID;
  j["ModelID"] = u.ModelID;
  j["Provider"] = u.Provider;
  j["PromptLen"] = u.PromptLen;
  j["PromptCategory"] = u.PromptCategory;
  j["PromptComplexityScore"] = u.PromptComplexityScore;
  j["EstimatedTokens"] = u.EstimatedTokens;
  j["ActualOutputTokens"] = u.ActualOutputTokens;
  j["TimeToFirstTokenMs"] = u.TimeToFirstTokenMs;
  j["OutputTokensPerSecond"] = u.OutputTokensPerSecond;
  j["Timestamp"] = rowtime::ToJSON(u.Timestamp);
  j["LatencyMs"] = u.LatencyMs;
  j["EstimatedCostCents"] = u.EstimatedCostCents;
  j["ActualCostCents"] = u.ActualCostCents;
  j["SatisfactionRating"] = optJSON<J>(u.SatisfactionRating);
  j["SuccessFlag"] = u.SuccessFlag;
  j["ErrorMessage"] = u.ErrorMessage;
  j["SessionID"] = u.SessionID;
  j["RequestID"] = u.RequestID;
  j["CreatedAt"] = rowtime::ToJSON(u.CreatedAt);
  j["ResponseViewedDurationMs"] = optJSON<J>(u.ResponseViewedDurationMs);
  j["ResponseCopied"] = u.ResponseCopied;
  j["ResponseEdited"] = u.ResponseEdited;
  j["FollowUpQuery"] = u.FollowUpQuery;
  j["ModelSwitched"] = u.ModelSwitched;
  j["RegenerationCount"] = u.RegenerationCount;
  j["TaskType"] = u.TaskType;
  j["UserExpertiseLevel"] = u.UserExpertiseLevel;
  j["TimeOfDay"] = u.TimeOfDay;
  j["UrgencyLevel"] = optJSON<J>(u.UrgencyLevel);
  j["OutputQualityScore"] = optJSON<J>(u.OutputQualityScore);
  j["OutputCompleteness"] = optJSON<J>(u.OutputCompleteness);
  j["CitationAccuracy"] = optJSON<J>(u.CitationAccuracy);
  j["CodeCorrectness"] = optJSON<J>(u.CodeCorrectness);
  j["PreferredOutputLength"] = u.PreferredOutputLength;
  j["PreferredTone"] = u.PreferredTone;
  j["InstructionFollowingScore"] = optJSON<J>(u.InstructionFollowingScore);
  j["CostAcceptable"] = optJSON<J>(u.CostAcceptable);
  j["WouldPayMore"] = optJSON<J>(u.WouldPayMore);
  j["AlternativesShown"] = u.AlternativesShown;
  j["RankInRecommendation"] = optJSON<J>(u.RankInRecommendation);
  j["RecommendationConfidence"] = optJSON<J>(u.RecommendationConfidence);
}

}  // namespace

void to_json(json& j, const UserInteraction& u) { writeInteraction(j, u); }
void to_json(nlohmann::ordered_json& j, const UserInteraction& u) { writeInteraction(j, u); }

void from_json(const json& j, UserInteraction& u) {
  readPlain(j, "ID", u.ID);
  readPlain(j, "UserID", u.UserID);
  readPlain(j, "ModelID", u.ModelID);
  readPlain(j, "Provider", u.Provider);
  readPlain(j, "PromptLen", u.PromptLen);
  readPlain(j, "PromptCategory", u.PromptCategory);
  readPlain(j, "PromptComplexityScore", u.PromptComplexityScore);
  readPlain(j, "EstimatedTokens", u.EstimatedTokens);
  readPlain(j, "ActualOutputTokens", u.ActualOutputTokens);
  readPlain(j, "TimeToFirstTokenMs", u.TimeToFirstTokenMs);
  readPlain(j, "OutputTokensPerSecond", u.OutputTokensPerSecond);
  readTime(j, "Timestamp", u.Timestamp);
  readPlain(j, "LatencyMs", u.LatencyMs);
  readPlain(j, "EstimatedCostCents", u.EstimatedCostCents);
  readPlain(j, "ActualCostCents", u.ActualCostCents);
  readOpt(j, "SatisfactionRating", u.SatisfactionRating);
  readPlain(j, "SuccessFlag", u.SuccessFlag);
  readPlain(j, "ErrorMessage", u.ErrorMessage);
  readPlain(j, "SessionID", u.SessionID);
  readPlain(j, "RequestID", u.RequestID);
  readTime(j, "CreatedAt", u.CreatedAt);
  readOpt(j, "ResponseViewedDurationMs", u.ResponseViewedDurationMs);
  readPlain(j, "ResponseCopied", u.ResponseCopied);
  readPlain(j, "ResponseEdited", u.ResponseEdited);
  readPlain(j, "FollowUpQuery", u.FollowUpQuery);
  readPlain(j, "ModelSwitched", u.ModelSwitched);
  readPlain(j, "RegenerationCount", u.RegenerationCount);
  readPlain(j, "TaskType", u.TaskType);
  readPlain(j, "UserExpertiseLevel", u.UserExpertiseLevel);
  readPlain(j, "TimeOfDay", u.TimeOfDay);
  readOpt(j, "UrgencyLevel", u.UrgencyLevel);
  readOpt(j, "OutputQualityScore", u.OutputQualityScore);
  readOpt(j, "OutputCompleteness", u.OutputCompleteness);
  readOpt(j, "CitationAccuracy", u.CitationAccuracy);
  readOpt(j, "CodeCorrectness", u.CodeCorrectness);
  readPlain(j, "PreferredOutputLength", u.PreferredOutputLength);
  readPlain(j, "PreferredTone", u.PreferredTone);
  readOpt(j, "InstructionFollowingScore", u.InstructionFollowingScore);
  readOpt(j, "CostAcceptable", u.CostAcceptable);
  readOpt(j, "WouldPayMore", u.WouldPayMore);
  readPlain(j, "AlternativesShown", u.AlternativesShown);
  readOpt(j, "RankInRecommendation", u.RankInRecommendation);
  readOpt(j, "RecommendationConfidence", u.RecommendationConfidence);
}

void to_json(json& j, const UserModelStats& s) {
  j = json{{"model_id", s.ModelID},
           {"request_count", s.RequestCount},
           {"total_tokens", s.TotalTokens},
           {"total_cost_cents", s.TotalCostCents},
           {"avg_latency_ms", s.AvgLatencyMs},
           {"last_used_at", rowtime::ToJSON(s.LastUsedAt)}};
}

namespace {

// The record texts are constants so that a batch prepares each once (DeferredBatch::Statement).
constexpr std::string_view kInsertInteraction =
    "INSERT INTO interactions (user_id, model_id, prompt_len, estimated_tokens, estimated_cost_cents, latency_ms, "
    "created_at, raw_log_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// The texts themselves are never kept: both columns get the empty text.
constexpr std::string_view kInsertUserInteraction =
    "INSERT INTO user_interactions (user_id, model_id, provider, prompt_text, prompt_len, prompt_category, "
    "prompt_complexity_score, estimated_tokens, output_text, actual_output_tokens, time_to_first_token_ms, "
    "output_tokens_per_second, timestamp, latency_ms, estimated_cost_cents, actual_cost_cents, "
    "satisfaction_rating, success_flag, error_message, session_id, request_id, created_at) "
    "VALUES (?, ?, ?, '', ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Adds ?3 requests (?4 tokens, ?5 cents, latencies summing to ?6, the first of
// them ?7) to the (user, model) totals in one statement, so that it succeeds
// or fails whole, and gives what adding them one at a time would: a row whose
// count is missing starts over from these requests; a missing mean latency
// takes the first request's for the rows counted so far.
constexpr std::string_view kAddToUserStats =
    "INSERT INTO user_stats (user_id, model_id, request_count, total_tokens, total_cost_cents, avg_latency_ms, "
    "last_used_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6 / ?3, ?8) ON CONFLICT(user_id, model_id) DO UPDATE SET "
    "request_count = COALESCE(request_count, 0) + excluded.request_count, "
    "total_tokens = CASE WHEN request_count IS NULL THEN excluded.total_tokens "
    "ELSE excluded.total_tokens + COALESCE(total_tokens, 0) END, "
    "total_cost_cents = CASE WHEN request_count IS NULL THEN excluded.total_cost_cents "
    "ELSE excluded.total_cost_cents + COALESCE(total_cost_cents, 0) END, "
    "avg_latency_ms = CASE WHEN request_count IS NULL THEN excluded.avg_latency_ms "
    "WHEN avg_latency_ms IS NULL THEN (?7 * (request_count + 1) + ?6 - ?7) / (request_count + excluded.request_count) "
    "ELSE (?6 + request_count * avg_latency_ms) / (request_count + excluded.request_count) END, "
    "last_used_at = excluded.last_used_at";

template <class... Args>
Result<void> run(Result<Stmt*> st, const Args&... args) {
  if (!st) return std::unexpected(st.error());
  if (auto r = (*st)->Bind(args...); !r) return r;
  return (*st)->Run();
}

// A statement of its own on a leased connection.
template <class... Args>
Result<void> runOn(Conn& c, std::string_view sql, const Args&... args) {
  auto st = c.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  return run(&*st, args...);
}

template <class Target>
Result<void> insertInteraction(Target&& statement, std::string_view username, std::string_view modelID,
                               int64_t promptLen, int64_t estimatedTokens, double estimatedCostCents, int64_t latencyMs,
                               SysTime createdAt, std::string_view rawLogPath) {
  return statement(kInsertInteraction, username, modelID, promptLen, estimatedTokens, estimatedCostCents, latencyMs,
                   platform::FormatRFC3339UTC(createdAt), rawLogPath);
}

template <class Target>
Result<void> insertUserInteraction(Target&& statement, const UserInteraction& u) {
  return statement(kInsertUserInteraction, u.UserID, u.ModelID, u.Provider, u.PromptLen, u.PromptCategory,
                   u.PromptComplexityScore, u.EstimatedTokens, u.ActualOutputTokens, u.TimeToFirstTokenMs,
                   u.OutputTokensPerSecond, platform::FormatRFC3339UTC(u.Timestamp), u.LatencyMs, u.EstimatedCostCents,
                   u.ActualCostCents, u.SatisfactionRating, u.SuccessFlag, u.ErrorMessage, u.SessionID,
                   nullWhenEmpty(u.RequestID), platform::FormatRFC3339UTC(u.CreatedAt));
}

// Requests of one (user, model) added up before they reach the totals.
struct statsSum {
  int64_t requests = 0;
  int64_t tokens = 0;
  double costCents = 0;
  double latencySum = 0;
  double firstLatency = 0;

  void Add(int64_t t, int64_t latencyMs, double cents) {
    if (requests++ == 0) firstLatency = static_cast<double>(latencyMs);
    tokens += t;
    costCents += cents;
    latencySum += static_cast<double>(latencyMs);
  }
};

template <class Target>
Result<void> addToUserStats(Target&& statement, std::string_view username, std::string_view modelID,
                            const statsSum& sum) {
  return statement(kAddToUserStats, username, modelID, sum.requests, sum.tokens, sum.costCents, sum.latencySum,
                   sum.firstLatency, rowtime::NowText());
}

auto onConn(Conn& c) {
  return [&c](std::string_view sql, const auto&... args) { return runOn(c, sql, args...); };
}

auto inBatch(DeferredBatch& b) {
  return [&b](std::string_view sql, const auto&... args) { return run(b.Statement(sql), args...); };
}

}  // namespace

Result<void> InsertInteraction(Store& s, std::string_view username, std::string_view modelID, int64_t promptLen,
                               int64_t estimatedTokens, double estimatedCostCents, int64_t latencyMs,
                               SysTime createdAt, std::string_view rawLogPath) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return insertInteraction(onConn(*c), username, modelID, promptLen, estimatedTokens, estimatedCostCents, latencyMs,
                           createdAt, rawLogPath);
}

Result<void> InsertUserInteraction(Store& s, const UserInteraction& u) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return insertUserInteraction(onConn(*c), u);
}

namespace {

void failAll(AnsweredRequestWrites& out, const Error& e) {
  for (Result<void>* w : {&out.Interaction, &out.UserInteraction, &out.Stats}) {
    if (*w) *w = std::unexpected(e);
  }
}

// A statement that fails undoes its own changes and leaves the transaction
// open, so it fails alone and the others stay. Only the gravest failures (disk
// full, I/O error) end the transaction: that error is returned.
Result<void> keepGoing(DeferredBatch& b, Result<void>& slot, Result<void> result) {
  slot = std::move(result);
  if (slot || !sqlite3_get_autocommit(b.Transaction().Raw())) return {};
  return std::unexpected(slot.error());
}

// The batch's answers of one (user, model) reach the totals as one write: a
// user busy with one model would otherwise rewrite the same row per answer.
class statsFold : public DeferredBatch::Fold {
 public:
  // Where the outcome of the user's totals will be once the fold is written.
  const Result<void>* Add(const AnsweredRequest& a) {
    auto& g = groups_[{a.Username, a.ModelID}];
    g.sum.Add(a.TotalTokens, a.LatencyMs, a.CostCents);
    return &g.outcome;
  }
  Result<void> Write(DeferredBatch& b) override {
    for (auto& [key, g] : groups_) {
      if (auto r = keepGoing(b, g.outcome, addToUserStats(inBatch(b), key.first, key.second, g.sum)); !r) return r;
    }
    return {};
  }

 private:
  struct group {
    statsSum sum;
    Result<void> outcome;
  };
  std::map<std::pair<std::string, std::string>, group> groups_;  // nodes stay put: answers point at outcomes
};

// The interaction table's many indexes put the same few pages in every
// answer, so answers written together cost little more than one.
class deferredAnswer : public DeferredWrite {
 public:
  deferredAnswer(AnsweredRequest a, AnsweredRequestDone done) : answer_(std::move(a)), done_(std::move(done)) {}
  Result<void> Write(DeferredBatch& b) override {
    const AnsweredRequest& a = answer_;
    if (auto r = keepGoing(b, out_.Interaction,
                           insertInteraction(inBatch(b), a.Username, a.ModelID, a.PromptLen, a.TotalTokens,
                                             a.CostCents, a.LatencyMs, a.CreatedAt, ""));
        !r) {
      return r;
    }
    if (auto r = keepGoing(b, out_.UserInteraction, insertUserInteraction(inBatch(b), a.Interaction)); !r) return r;
    if (a.UpdateStats) stats_ = b.FoldOf<statsFold>().Add(a);
    return {};
  }
  // Runs while the batch, and with it the fold, is still alive.
  void Finish(const Error* lost) override {
    if (stats_) out_.Stats = *stats_;
    if (lost) failAll(out_, *lost);
    if (done_) done_(out_);
  }

 private:
  AnsweredRequest answer_;
  AnsweredRequestDone done_;
  AnsweredRequestWrites out_;
  const Result<void>* stats_ = nullptr;
};

}  // namespace

void RecordAnsweredRequest(Store& s, AnsweredRequest a, AnsweredRequestDone done) {
  s.DB().Defer(std::make_unique<deferredAnswer>(std::move(a), std::move(done)));
}

Result<std::vector<UserInteraction>> GetUserInteractionHistory(Store& s, std::string_view username, int64_t limit) {
  // Read beside the writers: under a chat load the writing connection is
  // rarely free, and a commit or checkpoint holds it for long.
  auto c = AcquireReader(s.DB());
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      "SELECT id, user_id, model_id, provider, '', prompt_len, prompt_category, prompt_complexity_score, "
      "estimated_tokens, '', actual_output_tokens, timestamp, latency_ms, estimated_cost_cents, actual_cost_cents, "
      "satisfaction_rating, success_flag, error_message, session_id, request_id, created_at, time_to_first_token_ms, "
      "output_tokens_per_second FROM user_interactions WHERE user_id = ? ORDER BY created_at DESC LIMIT ?",
      username, limit);
  if (!st) return std::unexpected(st.error());

  // Columns a row cannot do without; request_id may be NULL (a request without an id).
  static constexpr std::pair<int, std::string_view> kRequired[] = {
      {3, "provider"},       {5, "prompt_len"},           {8, "estimated_tokens"},
      {10, "actual_output_tokens"}, {11, "timestamp"},    {12, "latency_ms"},
      {13, "estimated_cost_cents"}, {14, "actual_cost_cents"}, {16, "success_flag"},
      {20, "created_at"}};

  std::vector<UserInteraction> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    for (const auto& [i, name] : kRequired) {
      if (st->IsNull(i)) return std::unexpected(rowtime::NullColumn(i, name));
    }
    UserInteraction u;
    u.ID = st->Int(0);
    u.UserID = st->Text(1);
    u.ModelID = st->Text(2);
    u.Provider = st->Text(3);
    u.PromptLen = st->Int(5);
    u.PromptCategory = st->Text(6);
    u.PromptComplexityScore = st->OptReal(7).value_or(0);
    u.EstimatedTokens = st->Int(8);
    u.ActualOutputTokens = st->Int(10);
    u.Timestamp = rowtime::ParseOrZero(st->Text(11));
    u.LatencyMs = st->Int(12);
    u.EstimatedCostCents = st->Real(13);
    u.ActualCostCents = st->Real(14);
    u.SatisfactionRating = st->OptInt(15);
    u.SuccessFlag = st->Int(16) == 1;
    u.ErrorMessage = st->Text(17);
    u.SessionID = st->Text(18);
    u.RequestID = st->Text(19);
    u.CreatedAt = rowtime::ParseOrZero(st->Text(20));
    u.TimeToFirstTokenMs = st->OptInt(21).value_or(0);
    u.OutputTokensPerSecond = st->OptReal(22).value_or(0);
    out.push_back(std::move(u));
  }
  return out;
}

Result<void> UpdateUserInteractionRating(Store& s, std::string_view requestID, int64_t rating) {
  if (rating < 1 || rating > 5) return platform::Fail("rating must be between 1 and 5");
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec("UPDATE user_interactions SET satisfaction_rating = ? WHERE request_id = ?", rating, requestID);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> UpdateInteractionCost(Store& s, std::string_view requestID, double costCents) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec("UPDATE user_interactions SET estimated_cost_cents = ? WHERE request_id = ?", costCents, requestID);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<int64_t> UpdateUserInteractionRatingForUser(Store& s, std::string_view username, std::string_view requestID,
                                                   int64_t rating) {
  if (rating < 1 || rating > 5) return platform::Fail("rating must be between 1 and 5");
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Exec("UPDATE user_interactions SET satisfaction_rating = ? WHERE request_id = ? AND user_id = ?", rating,
                 requestID, username);
}

Result<int64_t> UpdateInteractionCostByID(Store& s, std::string_view username, int64_t id, double costCents) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Exec("UPDATE user_interactions SET estimated_cost_cents = ? WHERE id = ? AND user_id = ?", costCents, id,
                 username);
}

Result<int64_t> CountUserInteractions(Store& s, std::string_view username, std::optional<SysTime> after) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // Stored timestamps are UTC RFC 3339 with whole seconds, so text order is time order.
  auto st = after ? c->Query("SELECT COUNT(*) FROM user_interactions WHERE user_id = ? AND timestamp > ?", username,
                             platform::FormatRFC3339UTC(*after))
                  : c->Query("SELECT COUNT(*) FROM user_interactions WHERE user_id = ?", username);
  if (!st) return std::unexpected(st.error());
  auto row = st->Next();
  if (!row) return std::unexpected(row.error());
  return *row ? st->Int(0) : 0;
}

Result<std::map<std::string, SpeedStats>> GetRecentSpeedStatsForUser(Store& s, std::string_view username,
                                                                     int64_t sampleSize) {
  if (sampleSize <= 0) sampleSize = 50;
  // Read for every routed request: a sample that misses the answers of the
  // last moments is as good, and leaves them to be written together.
  auto c = AcquireReader(s.DB());
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      "SELECT model_id, AVG(latency_ms), AVG(time_to_first_token_ms), AVG(output_tokens_per_second), COUNT(*) "
      "FROM (SELECT model_id, latency_ms, time_to_first_token_ms, output_tokens_per_second FROM user_interactions "
      "WHERE user_id = ? AND latency_ms > 0 ORDER BY timestamp DESC LIMIT ?) GROUP BY model_id",
      username, sampleSize);
  if (!st) return std::unexpected(st.error());
  std::map<std::string, SpeedStats> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // A model without any figure for one column has nothing to say about its
    // speed; the other models still count.
    if (st->IsNull(1) || st->IsNull(2) || st->IsNull(3)) continue;
    SpeedStats ss;
    ss.ModelID = st->Text(0);
    ss.AvgLatencyMs = st->Real(1);
    ss.AvgTimeToFirstTokenMs = st->Real(2);
    ss.AvgOutputTokensPerSecond = st->Real(3);
    ss.SampleCount = st->Int(4);
    out[ss.ModelID] = std::move(ss);
  }
  return out;
}

Result<void> UpdateUserStats(Store& s, std::string_view username, std::string_view modelID, int64_t tokens,
                             int64_t latencyMs, double costCents) {
  auto tx = s.DB().Begin();
  if (!tx) return std::unexpected(tx.error());
  statsSum sum;
  sum.Add(tokens, latencyMs, costCents);
  if (auto r = addToUserStats(onConn(*tx), username, modelID, sum); !r) return r;
  return tx->Commit();
}

Result<std::vector<UserModelStats>> GetUserStats(Store& s, std::string_view username) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      "SELECT model_id, COUNT(*), "
      "SUM(COALESCE(estimated_tokens, 0) + COALESCE(actual_output_tokens, 0)), "
      "SUM(CASE WHEN COALESCE(actual_cost_cents, 0) > 0 THEN actual_cost_cents "
      "ELSE COALESCE(estimated_cost_cents, 0) END), "
      "AVG(COALESCE(latency_ms, 0)), MAX(timestamp) "
      "FROM user_interactions WHERE user_id = ? AND success_flag = 1 GROUP BY model_id ORDER BY COUNT(*) DESC",
      username);
  if (!st) return std::unexpected(st.error());
  std::vector<UserModelStats> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    UserModelStats m;
    m.ModelID = st->Text(0);
    m.RequestCount = st->Int(1);
    m.TotalTokens = st->Int(2);
    m.TotalCostCents = st->Real(3);
    m.AvgLatencyMs = st->Real(4);
    m.LastUsedAt = rowtime::ParseOrZero(st->Text(5));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace store
