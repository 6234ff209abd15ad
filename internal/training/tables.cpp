// The trainer's tables: their creation, the performance cache loaded at start,
// and the plain reads behind the training endpoints.

#include <array>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "store/sqlite.h"
#include "training/training.h"

namespace training {

namespace {

// The statements run in this order, each index after its table. IF NOT EXISTS lets every start-up
// rerun them without touching existing tables or rows. Defaults of 0.5 match the neutral reward
// and affinity used by training.
constexpr std::array<std::string_view, 7> kSchema = {
    R"sql(CREATE TABLE IF NOT EXISTS training_rewards (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      user_id TEXT NOT NULL,
      model_id TEXT NOT NULL,
      task_type TEXT,
      reward_score REAL NOT NULL,
      interaction_id INTEGER,
      created_at TEXT DEFAULT CURRENT_TIMESTAMP
    ))sql",
    "CREATE INDEX IF NOT EXISTS idx_rewards_user ON training_rewards(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_rewards_model ON training_rewards(model_id)",
    R"sql(CREATE TABLE IF NOT EXISTS model_performance_cache (
      model_id TEXT PRIMARY KEY,
      task_scores TEXT,
      total_uses INTEGER DEFAULT 0,
      avg_reward REAL DEFAULT 0.5,
      updated_at TEXT
    ))sql",
    R"sql(CREATE TABLE IF NOT EXISTS user_model_affinities (
      user_id TEXT NOT NULL,
      model_id TEXT NOT NULL,
      affinity_score REAL DEFAULT 0.5,
      interaction_count INTEGER DEFAULT 0,
      avg_reward REAL DEFAULT 0.5,
      updated_at TEXT,
      PRIMARY KEY (user_id, model_id)
    ))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recommendations_cache (
      user_id TEXT PRIMARY KEY,
      recommendations_json TEXT,
      generated_at TEXT
    ))sql",
    R"sql(CREATE TABLE IF NOT EXISTS training_jobs (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      user_id TEXT NOT NULL,
      status TEXT DEFAULT 'pending',
      data_points INTEGER DEFAULT 0,
      models_updated INTEGER DEFAULT 0,
      started_at TEXT,
      completed_at TEXT,
      error_message TEXT
    ))sql",
};

// A row with a NULL in any of the first n columns does not scan and is skipped.
bool scans(const store::Stmt& st, int n) {
  for (int i = 0; i < n; ++i) {
    if (st.IsNull(i)) return false;
  }
  return true;
}

// The readJob indices below follow this column order: 0 is id, 1 is user_id, 7 is error_message.
constexpr std::string_view kJobColumns =
    "id, user_id, status, data_points, models_updated, started_at, completed_at, error_message";

// The Query result is taken as given, so a prepare failure passes straight through. Only the first
// row is read, and no row at all gives ErrNoRows.
Result<TrainingJobStatus> readJob(Result<store::Stmt> st) {
  if (!st) return std::unexpected(st.error());
  auto row = st->Next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(store::ErrNoRows());
  TrainingJobStatus s;
  // The stored integer id becomes text; readJobByID then overwrites it with the id as asked.
  s.JobID = std::to_string(st->Int(0));
  s.Status = st->Text(2);
  s.DataPoints = st->Int(3);
  s.ModelsUpdated = st->Int(4);
  s.StartedAt = st->Text(5);
  s.CompletedAt = st->Text(6);
  s.Error = st->Text(7);
  s.UserID = st->Text(1);
  return s;
}

}  // namespace

LocalTrainer::LocalTrainer(std::shared_ptr<store::Database> db) : db_(std::move(db)) {}

// Tables are created before the cache is loaded, so on a fresh database the load finds an empty
// table and the cache starts empty.
std::shared_ptr<LocalTrainer> NewLocalTrainer(std::shared_ptr<store::Database> db) {
  auto t = std::make_shared<LocalTrainer>(std::move(db));
  // The trainer works with whatever tables exist; reads of a missing one fail
  // with the database's own message.
  (void)t->initTables();
  t->loadModelPerformance();
  return t;
}

// The loop stops at the first failing statement, and the statements after it are not run.
Result<void> LocalTrainer::initTables() {
  auto c = db_->Acquire();
  if (!c) return platform::FailWrap(c.error(), "failed to create table");
  for (auto sql : kSchema) {
    if (auto r = c->ExecScript(sql); !r) return platform::FailWrap(r.error(), "failed to create table");
  }
  return {};
}

// A failed acquire or query returns quietly, leaving the cache as it was. The exclusive lock is
// held while rows are added.
void LocalTrainer::loadModelPerformance() {
  auto c = db_->Acquire();
  if (!c) return;
  auto st = c->Query("SELECT model_id, task_scores, total_uses, avg_reward, updated_at FROM model_performance_cache");
  if (!st) return;
  std::unique_lock lock(mu_);
  for (auto row = st->Next(); row && *row; row = st->Next()) {
    if (!scans(*st, 5)) continue;
    ModelPerformance m;
    m.ModelID = st->Text(0);
    // If task_scores does not parse to an object, the model loads with no task scores. Entries
    // that are not numbers are dropped one by one.
    auto scores = platform::ParseJSON(st->Text(1), false);
    if (scores.is_object()) {
      for (const auto& [task, v] : scores.items()) {
        if (v.is_number()) m.TaskScores[task] = v.get<double>();
      }
    }
    m.TotalUses = st->Int(2);
    m.AvgReward = st->Real(3);
    // An unparsable updated_at becomes the zero time, which timeJSON writes as year one.
    m.LastUpdated = platform::ParseRFC3339(st->Text(4)).value_or(platform::SysTime{});
    cache_[m.ModelID] = std::move(m);
  }
}

// Affinities come back highest first. A step error discards the rows already read, and rows with a
// NULL column are skipped.
Result<std::vector<UserAffinity>> LocalTrainer::GetUserAffinities(std::string_view user_id) const {
  auto c = db_->Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      "SELECT user_id, model_id, affinity_score, interaction_count, avg_reward FROM user_model_affinities "
      "WHERE user_id = ? ORDER BY affinity_score DESC",
      user_id);
  if (!st) return std::unexpected(st.error());
  std::vector<UserAffinity> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    if (!scans(*st, 5)) continue;
    out.push_back({st->Text(0), st->Text(1), st->Real(2), st->Int(3), st->Real(4)});
  }
}

Result<TrainingJobStatus> LocalTrainer::GetTrainingStatus(std::string_view job_id) const {
  auto s = readJobByID(job_id);
  // Clearing the owner keeps user_id out of the JSON, because to_json writes it only when set.
  if (s) s->UserID.reset();
  return s;
}

Result<TrainingJobStatus> LocalTrainer::GetTrainingStatusForUser(std::string_view job_id,
                                                                std::string_view user_id) const {
  auto s = readJobByID(job_id);
  // A job owned by another user reports the same not-found as a missing job, so the two cannot be
  // told apart.
  if (s && s->UserID != user_id) return std::unexpected(store::ErrNoRows());
  if (s) s->UserID.reset();
  return s;
}

Result<TrainingJobStatus> LocalTrainer::readJobByID(std::string_view job_id) const {
  auto c = db_->Acquire();
  if (!c) return std::unexpected(c.error());
  // The id is bound as given: text that is no number matches no row.
  auto s = readJob(c->Query(fmt::format("SELECT {} FROM training_jobs WHERE id = ?", kJobColumns), job_id));
  // The reported JobID is the caller's own text rather than the integer read back.
  if (s) s->JobID = std::string(job_id);
  return s;
}

// The latest job is the highest id, whatever its status, so a running or failed job counts. Its
// UserID is kept here.
Result<TrainingJobStatus> LocalTrainer::GetLatestTrainingStatus(std::string_view user_id) const {
  auto c = db_->Acquire();
  if (!c) return std::unexpected(c.error());
  return readJob(c->Query(
      fmt::format("SELECT {} FROM training_jobs WHERE user_id = ? ORDER BY id DESC LIMIT 1", kJobColumns), user_id));
}

Result<std::vector<TrainingHistoryEntry>> LocalTrainer::GetTrainingHistory(std::string_view user_id,
                                                                         int64_t limit) const {
  auto c = db_->Acquire();
  if (!c) return std::unexpected(c.error());
  // The limit is bound as given; in SQLite a negative LIMIT means no limit. COALESCE turns a NULL
  // error into empty text.
  auto st = c->Query(
      "SELECT id, status, data_points, models_updated, started_at, completed_at, COALESCE(error_message, '') "
      "FROM training_jobs WHERE user_id = ? ORDER BY id DESC LIMIT ?",
      user_id, limit);
  if (!st) return std::unexpected(st.error());
  std::vector<TrainingHistoryEntry> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    // Only id through started_at must be non-NULL, so a running job with a NULL completed_at is
    // still listed.
    if (!scans(*st, 5)) continue;
    out.push_back({st->Int(0), st->Text(1), st->Int(2), st->Int(3), st->Text(4), st->Text(5), st->Text(6)});
  }
}

Result<std::optional<platform::SysTime>> LocalTrainer::LastCompletedJobTime(std::string_view user_id) const {
  auto c = db_->Acquire();
  if (!c) return std::unexpected(c.error());
  auto st = c->Query(
      "SELECT completed_at FROM training_jobs WHERE user_id = ? AND status = 'completed' ORDER BY id DESC LIMIT 1",
      user_id);
  if (!st) return std::unexpected(st.error());
  auto row = st->Next();
  if (!row) return std::unexpected(row.error());
  // No completed job, or a completed job with a NULL time, both give an empty optional rather than
  // a failure.
  if (!*row || st->IsNull(0)) return std::optional<platform::SysTime>{};
  return platform::ParseRFC3339(st->Text(0));
}

}  // namespace training
