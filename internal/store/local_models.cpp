/*
 * Keeps three tables of local-model data through the Store's database: each user's registered
 * local models, one alias per local model id that points at a catalogue model id, and performance
 * rows added once per test run. Each public function acquires its own connection from s.DB() and
 * runs one statement with bound parameters. Writes either pass the affected-row count through or
 * drop it with done. Reads turn rows into the structs with the per-table readers below, and the
 * to_json overloads render them with RFC 3339 UTC times. Errors are returned as the unexpected
 * value, except in HasLocalModelPerformance, which answers false.
 */
#include "store/local_models.h"

#include <nlohmann/json.hpp>

#include "store/custom_models.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace store {

namespace {

using platform::Fail;

// Steps the statement until Next reports no more rows and converts each row with read. The first
// step or read error stops the loop and discards the rows collected so far, so callers get every
// row or an error. No rows at all gives an empty vector, not an error.
template <class T, class ReadRow>
Result<std::vector<T>> readAll(Stmt& st, ReadRow read) {
  std::vector<T> out;
  for (;;) {
    auto has = st.Next();
    if (!has) return std::unexpected(has.error());
    if (!*has) return out;
    auto row = read(st);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

// Drops the affected-row count from Exec so the insert-style functions can return Result<void>,
// while keeping any error.
Result<void> done(const Result<int64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The creation stamp that AddUserLocalModel and SaveLocalModelAlias store, so the caller's
// CreatedAt is never written by either.
std::string nowUTC() { return platform::FormatRFC3339UTC(platform::Now()); }

// Columns that the reader takes as plain values: a NULL cannot be read into them.
Error nullColumn(int index, std::string_view name, std::string_view kind) {
  // Names the column index, the column name and the target kind, e.g. index 7, "supports_code",
  // "int".
  return platform::Errorf("sql: Scan error on column index {}, name \"{}\": converting NULL to {} is unsupported", index,
                          name, kind);
}

// The indexes follow the SELECT in GetUserLocalModels. Columns 6 to 8 are checked for NULL before
// anything is read, so a NULL tier or flag fails the whole read instead of becoming an empty
// string or false.
Result<UserLocalModel> readLocalModel(const Stmt& st) {
  if (st.IsNull(6)) return Fail(nullColumn(6, "quality_tier", "string"));
  if (st.IsNull(7)) return Fail(nullColumn(7, "supports_code", "int"));
  if (st.IsNull(8)) return Fail(nullColumn(8, "long_context", "int"));
  UserLocalModel m;
  m.ID = st.Int(0);
  m.UserID = st.Text(1);
  m.ModelID = st.Text(2);
  m.Provider = st.Text(3);
  m.ModelName = st.Text(4);
  m.Endpoint = st.Text(5);
  m.QualityTier = st.Text(6);
  // Only a stored 1 counts as true; 0, or any other integer such as 2, reads as false.
  m.SupportsCode = st.Int(7) == 1;
  m.LongContext = st.Int(8) == 1;
  // created_at has no error path here: the value parseTimeOrZero returns is stored as it is.
  m.CreatedAt = parseTimeOrZero(st.Text(9));
  return m;
}

// Shared by both alias queries so that the column order matches the indexes readAlias uses.
constexpr std::string_view kAliasColumns = "id, local_model_id, canonical_model_id, notes, created_at";

Result<LocalModelAlias> readAlias(const Stmt& st) {
  LocalModelAlias a;
  a.ID = st.Int(0);
  a.LocalModelID = st.Text(1);
  a.CanonicalModelID = st.Text(2);
  // notes is the only alias column read as nullable; NULL becomes an empty string, so a saved
  // empty note and a NULL look the same afterwards.
  a.Notes = st.OptText(3).value_or("");
  a.CreatedAt = parseTimeOrZero(st.Text(4));
  return a;
}

// Qualified with p. because GetLatestLocalModelPerformance joins the table to a subquery that has
// its own model_id and prompt_complexity columns. The order must match the indexes in
// readPerformance.
constexpr std::string_view kPerfColumns =
    "p.id, p.model_id, p.model_name, p.endpoint, p.prompt_complexity, p.prompt_text, "
    "p.median_output_tokens_per_second, p.median_time_to_first_token_seconds, p.median_time_to_first_answer_token, "
    "p.total_tokens, p.prompt_tokens, p.completion_tokens, p.total_time_seconds, p.test_iterations, p.tested_at, "
    "p.notes";

Result<LocalModelPerformance> readPerformance(const Stmt& st) {
  LocalModelPerformance p;
  p.ID = st.Int(0);
  p.ModelID = st.Text(1);
  p.ModelName = st.Text(2);
  p.Endpoint = st.Text(3);
  p.PromptComplexity = st.Text(4);
  p.PromptText = st.Text(5);
  // Every metric column may be NULL and then reads as 0, so a missing measurement cannot be told
  // apart from a measured zero.
  p.MedianOutputTokensPerSecond = st.OptReal(6).value_or(0);
  p.MedianTimeToFirstTokenSeconds = st.OptReal(7).value_or(0);
  p.MedianTimeToFirstAnswerToken = st.OptReal(8).value_or(0);
  p.TotalTokens = st.OptInt(9).value_or(0);
  p.PromptTokens = st.OptInt(10).value_or(0);
  p.CompletionTokens = st.OptInt(11).value_or(0);
  p.TotalTimeSeconds = st.OptReal(12).value_or(0);
  p.TestIterations = st.OptInt(13).value_or(0);
  p.TestedAt = parseTimeOrZero(st.Text(14));
  p.Notes = st.OptText(15).value_or("");
  return p;
}

}  // namespace

void to_json(nlohmann::json& j, const UserLocalModel& m) {
  j = nlohmann::json{{"id", m.ID},
                     {"user_id", m.UserID},
                     {"model_id", m.ModelID},
                     {"provider", m.Provider},
                     {"model_name", m.ModelName},
                     {"endpoint", m.Endpoint},
                     {"quality_tier", m.QualityTier},
                     {"supports_code", m.SupportsCode},
                     {"long_context", m.LongContext},
                     {"created_at", platform::FormatRFC3339UTC(m.CreatedAt)}};
}

void to_json(nlohmann::json& j, const LocalModelAlias& a) {
  j = nlohmann::json{{"id", a.ID},
                     {"local_model_id", a.LocalModelID},
                     {"canonical_model_id", a.CanonicalModelID},
                     {"notes", a.Notes},
                     {"created_at", platform::FormatRFC3339UTC(a.CreatedAt)}};
}

void to_json(nlohmann::json& j, const LocalModelPerformance& p) {
  j = nlohmann::json{{"id", p.ID},
                     {"model_id", p.ModelID},
                     {"model_name", p.ModelName},
                     {"endpoint", p.Endpoint},
                     {"prompt_complexity", p.PromptComplexity},
                     {"prompt_text", p.PromptText},
                     {"median_output_tokens_per_second", p.MedianOutputTokensPerSecond},
                     {"median_time_to_first_token_seconds", p.MedianTimeToFirstTokenSeconds},
                     {"median_time_to_first_answer_token", p.MedianTimeToFirstAnswerToken},
                     {"total_tokens", p.TotalTokens},
                     {"prompt_tokens", p.PromptTokens},
                     {"completion_tokens", p.CompletionTokens},
                     {"total_time_seconds", p.TotalTimeSeconds},
                     {"test_iterations", p.TestIterations},
                     {"tested_at", platform::FormatRFC3339UTC(p.TestedAt)}};
  // notes is added only when non-empty, whereas the alias JSON always carries a notes key.
  if (!p.Notes.empty()) j["notes"] = p.Notes;
}

// Binds nine values in column order. The id is left to the database and created_at comes from the
// clock, so m.ID and m.CreatedAt are not used.
Result<void> AddUserLocalModel(Store& s, const UserLocalModel& m) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return done(c->Exec(
      "INSERT INTO user_local_models (user_id, model_id, provider, model_name, endpoint, quality_tier, supports_code, "
      "long_context, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      m.UserID, m.ModelID, m.Provider, m.ModelName, m.Endpoint, m.QualityTier, m.SupportsCode, m.LongContext,
      nowUTC()));
}

// Rows are addressed by the (user_id, model_id) pair, so those two fields and the id cannot be
// changed here, and created_at is left as it was.
Result<int64_t> UpdateUserLocalModel(Store& s, const UserLocalModel& m) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Exec(
      "UPDATE user_local_models SET provider = ?, model_name = ?, endpoint = ?, quality_tier = ?, supports_code = ?, "
      "long_context = ? WHERE user_id = ? AND model_id = ?",
      m.Provider, m.ModelName, m.Endpoint, m.QualityTier, m.SupportsCode, m.LongContext, m.UserID, m.ModelID);
}

// A result of 0 rows is returned as a count, not as an error, unlike DeleteLocalModelAlias.
Result<int64_t> DeleteUserLocalModel(Store& s, std::string_view user_id, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Exec("DELETE FROM user_local_models WHERE user_id = ? AND model_id = ?", user_id, model_id);
}

// The column list must stay in step with the indexes in readLocalModel; there is no ORDER BY.
Result<std::vector<UserLocalModel>> GetUserLocalModels(Store& s, std::string_view user_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      "SELECT id, user_id, model_id, provider, model_name, endpoint, quality_tier, supports_code, long_context, "
      "created_at FROM user_local_models WHERE user_id = ?",
      user_id);
  if (!st) return std::unexpected(st.error());
  return readAll<UserLocalModel>(*st, readLocalModel);
}

// Upsert keyed on local_model_id. A second save for the same local model overwrites the canonical
// id, the notes and created_at. a.ID and a.CreatedAt are ignored.
Result<void> SaveLocalModelAlias(Store& s, const LocalModelAlias& a) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return done(c->Exec(
      "INSERT INTO local_model_aliases (local_model_id, canonical_model_id, notes, created_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(local_model_id) DO UPDATE SET canonical_model_id = excluded.canonical_model_id, "
      "notes = excluded.notes, created_at = excluded.created_at",
      a.LocalModelID, a.CanonicalModelID, a.Notes, nowUTC()));
}

// Reads at most one row. A missing alias is an empty optional, kept apart from a failed query.
Result<std::optional<LocalModelAlias>> GetLocalModelAlias(Store& s, std::string_view local_model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(fmt::format("SELECT {} FROM local_model_aliases WHERE local_model_id = ?", kAliasColumns),
                     local_model_id);
  if (!st) return std::unexpected(st.error());
  auto has = st->Next();
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::optional<LocalModelAlias>();
  auto a = readAlias(*st);
  if (!a) return std::unexpected(a.error());
  return std::optional(std::move(*a));
}

Result<void> DeleteLocalModelAlias(Store& s, int64_t id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec("DELETE FROM local_model_aliases WHERE id = ?", id);
  if (!r) return std::unexpected(r.error());
  // Zero deleted rows is turned into an error, e.g. id 42 with no row gives "alias 42 not found".
  if (*r == 0) return Fail("alias {} not found", id);
  return {};
}

Result<std::vector<LocalModelAlias>> ListLocalModelAliases(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(fmt::format("SELECT {} FROM local_model_aliases ORDER BY local_model_id", kAliasColumns));
  if (!st) return std::unexpected(st.error());
  return readAll<LocalModelAlias>(*st, readAlias);
}

// Always inserts, so repeated runs of the same model and complexity pile up as separate rows.
// TestedAt comes from the caller, not from the clock.
Result<void> SaveLocalModelPerformance(Store& s, const LocalModelPerformance& p) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return done(c->Exec(
      "INSERT INTO local_model_performance (model_id, model_name, endpoint, prompt_complexity, prompt_text, "
      "median_output_tokens_per_second, median_time_to_first_token_seconds, median_time_to_first_answer_token, "
      "total_tokens, prompt_tokens, completion_tokens, total_time_seconds, test_iterations, tested_at, notes) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      p.ModelID, p.ModelName, p.Endpoint, p.PromptComplexity, p.PromptText, p.MedianOutputTokensPerSecond,
      p.MedianTimeToFirstTokenSeconds, p.MedianTimeToFirstAnswerToken, p.TotalTokens, p.PromptTokens,
      p.CompletionTokens, p.TotalTimeSeconds, p.TestIterations, platform::FormatRFC3339UTC(p.TestedAt), p.Notes));
}

Result<std::vector<LocalModelPerformance>> GetLocalModelPerformance(Store& s, std::string_view model_id) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // p.id DESC breaks ties between runs that have the same tested_at text, so the order is stable.
  auto st = c->Query(fmt::format("SELECT {} FROM local_model_performance p WHERE p.model_id = ? "
                                 "ORDER BY p.tested_at DESC, p.id DESC",
                                 kPerfColumns),
                     model_id);
  if (!st) return std::unexpected(st.error());
  return readAll<LocalModelPerformance>(*st, readPerformance);
}

Result<std::vector<LocalModelPerformance>> GetLatestLocalModelPerformance(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // The subquery finds the greatest tested_at text for each (model_id, prompt_complexity). Joining
  // back on equality returns every row that has that stamp, so two runs saved with the same time
  // both come back. The CASE ranks simple 1, moderate 2, complex 3 and anything else 0, so an
  // unknown complexity sorts before simple within a model.
  auto st = c->Query(fmt::format(
      "SELECT {} FROM local_model_performance p "
      "JOIN (SELECT model_id, prompt_complexity, MAX(tested_at) AS latest FROM local_model_performance "
      "GROUP BY model_id, prompt_complexity) m "
      "ON p.model_id = m.model_id AND p.prompt_complexity = m.prompt_complexity AND p.tested_at = m.latest "
      "ORDER BY p.model_id, CASE p.prompt_complexity WHEN 'simple' THEN 1 WHEN 'moderate' THEN 2 "
      "WHEN 'complex' THEN 3 ELSE 0 END, p.id",
      kPerfColumns));
  if (!st) return std::unexpected(st.error());
  return readAll<LocalModelPerformance>(*st, readPerformance);
}

// Any acquire, query or step failure gives false. The argument is compared with both model_id and
// model_name, so a row saved with id x and name y is found by either x or y.
bool HasLocalModelPerformance(Store& s, std::string_view model) {
  auto c = s.DB().Acquire();
  if (!c) return false;
  auto st = c->Query("SELECT COUNT(*) FROM local_model_performance WHERE model_id = ? OR model_name = ?", model, model);
  if (!st) return false;
  auto has = st->Next();
  return has && *has && st->Int(0) > 0;
}

}  // namespace store
