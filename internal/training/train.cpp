// One training run: the job row, every record's writes inside one
// transaction (a savepoint each, so a failing record is rolled back alone),
// then the similarity matrix, the recommendations and the job's outcome.

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "store/sqlite.h"
#include "training/training.h"

namespace training {

namespace {

using platform::Error;
using store::Stmt;

// The UTC text written into the jobs, performance and affinity rows.
std::string nowText() { return platform::FormatRFC3339UTC(platform::Now()); }

// Drops the row count so that Exec results can chain with the Result<void> steps in storeRecords.
Result<void> ok(const Result<int64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The run's statements, prepared once and bound per record.
struct RecordWriter {
  store::Tx& tx;
  // A prepare failure is kept in place and reported by the first record that uses the statement.
  // Every later record then fails with the same error, which ends the run as a failure once all
  // records have failed.
  Result<Stmt> insertReward;
  Result<Stmt> writePerformance;
  Result<Stmt> readAffinity;
  Result<Stmt> writeAffinity;

  // All four statements are prepared on the run's transaction. The writer lives in a block that
  // ends before Commit, so they are released before the commit.
  explicit RecordWriter(store::Tx& t)
      : tx(t),
        insertReward(t.Prepare(
            "INSERT INTO training_rewards (user_id, model_id, task_type, reward_score) VALUES (?, ?, ?, ?)")),
        writePerformance(
            t.Prepare("INSERT OR REPLACE INTO model_performance_cache (model_id, task_scores, total_uses, avg_reward, "
                      "updated_at) VALUES (?, ?, ?, ?, ?)")),
        readAffinity(
            t.Prepare("SELECT affinity_score, interaction_count, avg_reward FROM user_model_affinities "
                      "WHERE user_id = ? AND model_id = ?")),
        writeAffinity(
            t.Prepare("INSERT OR REPLACE INTO user_model_affinities (user_id, model_id, affinity_score, "
                      "interaction_count, avg_reward, updated_at) VALUES (?, ?, ?, ?, ?, ?)")) {}

  template <class... Args>
  static Result<void> run(Result<Stmt>& st, std::string_view what, const Args&... args) {
    if (!st) return platform::FailWrap(st.error(), what);
    // Resetting before binding clears any earlier step. Resetting again afterwards, on success or
    // failure, leaves the statement idle for the next record.
    st->Reset();
    auto r = st->Bind(args...);
    if (r) r = st->Run();
    st->Reset();
    if (!r) return platform::FailWrap(r.error(), what);
    return {};
  }

  Result<void> storeReward(std::string_view user, std::string_view model, std::string_view task, double reward) {
    return run(insertReward, "failed to store reward", user, model, task, reward);
  }

  Result<void> writeModelPerformance(const ModelPerformance& m) {
    return run(writePerformance, "failed to update model performance", m.ModelID,
               nlohmann::json(m.TaskScores).dump(), m.TotalUses, m.AvgReward, nowText());
  }

  // Keeps a running average of this user's rewards for the model, starting from 0.5, and pulls the
  // affinity toward 0.5 until 10 interactions. A first reward of 0.9 gives an average of 0.9 and
  // an affinity of 0.4 × 0.1 + 0.5 = 0.54; from the tenth interaction on, the affinity equals the
  // average.
  Result<void> updateUserAffinity(std::string_view user, std::string_view model, double reward) {
    constexpr std::string_view what = "failed to update user affinity";
    if (!readAffinity) return platform::FailWrap(readAffinity.error(), what);
    auto& st = *readAffinity;
    st.Reset();
    double average = 0.5;
    int64_t count = 0;
    auto bound = st.Bind(user, model);
    // A bind failure is turned into a row failure so that one path resets the statement and
    // reports.
    auto row = bound ? st.Next() : Result<bool>(std::unexpected(bound.error()));
    if (!row) {
      st.Reset();
      return platform::FailWrap(row.error(), what);
    }
    if (*row) {
      // NULL columns in an existing row fall back to a count of 0 and an average of 0.5.
      count = st.OptInt(1).value_or(0);
      average = st.OptReal(2).value_or(0.5);
    }
    st.Reset();
    const double n = static_cast<double>(count);
    average = (n * average + reward) / (n + 1);
    const double affinity = (average - 0.5) * std::min((n + 1) / 10.0, 1.0) + 0.5;
    return run(writeAffinity, what, user, model, affinity, count + 1, average, nowText());
  }
};

// The summary of model m after reward x for task t.
ModelPerformance updatedPerformance(ModelPerformance m, std::string_view task, double x) {
  // The first reward for a task becomes its score; later rewards move it by a tenth, so 0.5
  // followed by 1.0 gives 0.55. AvgReward is a plain mean over all uses.
  auto [it, fresh] = m.TaskScores.try_emplace(std::string(task), x);
  if (!fresh) it->second = 0.9 * it->second + 0.1 * x;
  const double n = static_cast<double>(m.TotalUses);
  m.AvgReward = (n * m.AvgReward + x) / (n + 1);
  m.TotalUses += 1;
  m.LastUpdated = platform::Now();
  return m;
}

}  // namespace

// failed counts the records not stored, and only the first error is kept for the message.
struct LocalTrainer::RunOutcome {
  std::map<std::string, ModelPerformance> stored;  // committed summaries of the models updated
  int64_t failed = 0;
  std::optional<Error> firstFailure;

  // n lets a failure of the whole batch, such as a transaction that could not begin, count every
  // record at once.
  void fail(const Error& e, int64_t n = 1) {
    failed += n;
    if (!firstFailure) firstFailure = e;
  }
};

// The job row is written as running, on its own connection and outside the records' transaction,
// before any record is stored.
Result<int64_t> LocalTrainer::createJob(std::string_view user_id, int64_t data_points) {
  auto c = db_->Acquire();
  if (!c) return std::unexpected(c.error());
  auto r = c->Exec("INSERT INTO training_jobs (user_id, status, data_points, started_at) VALUES (?, 'running', ?, ?)",
                   user_id, data_points, nowText());
  if (!r) return std::unexpected(r.error());
  return c->LastInsertID();
}

// Failures are ignored, so a job whose update fails stays marked running.
void LocalTrainer::completeJob(int64_t job_id, std::string_view status, int64_t models_updated,
                               std::string_view error_message) {
  auto c = db_->Acquire();
  if (!c) return;
  (void)c->Exec("UPDATE training_jobs SET status = ?, models_updated = ?, completed_at = ?, error_message = ? "
                "WHERE id = ?",
                status, models_updated, nowText(), error_message, job_id);
}

// The in-memory cache is not touched here: the summaries of the stored records
// are staged and only reach the cache once the transaction has committed.
LocalTrainer::RunOutcome LocalTrainer::storeRecords(std::string_view user_id,
                                                    const std::vector<TrainingDataPoint>& points) {
  RunOutcome out;
  const auto total = static_cast<int64_t>(points.size());
  // An empty batch opens no transaction and reports no failure; Train then completes the job with
  // 0 models.
  if (total == 0) return out;
  auto tx = db_->Begin();
  if (!tx) {
    out.fail(platform::Wrap(tx.error(), "failed to begin transaction"), total);
    return out;
  }
  std::map<std::string, ModelPerformance> staged;
  {
    RecordWriter w(*tx);
    for (const auto& p : points) {
      const double reward = calculator_.Calculate(dataPointToInteraction(p));
      ModelPerformance current;
      // Staged summaries come first, so several records for one model in a batch build on each
      // other. Next comes the committed cache, and otherwise a fresh summary with only the model
      // id set.
      if (auto s = staged.find(p.ModelID); s != staged.end()) {
        current = s->second;
      } else if (auto c = cache_.find(p.ModelID); c != cache_.end()) {
        current = c->second;
      } else {
        current.ModelID = p.ModelID;
      }
      // The next summary is computed before the savepoint and kept only if every write for the
      // record succeeds.
      ModelPerformance next = updatedPerformance(std::move(current), p.TaskType, reward);

      auto r = ok(tx->Exec("SAVEPOINT training_record"));
      if (r) r = w.storeReward(user_id, p.ModelID, p.TaskType, reward);
      if (r) r = w.writeModelPerformance(next);
      if (r) r = w.updateUserAffinity(user_id, p.ModelID, reward);
      if (r) r = ok(tx->Exec("RELEASE training_record"));
      // Autocommit being on again means no transaction is open any more, so the savepoint cannot
      // be rolled back alone.
      if (!r && sqlite3_get_autocommit(tx->Raw())) {
        // The database rolled the whole transaction back (a full disk, a
        // trigger's ROLLBACK): the records before this one are gone too.
        out.failed = total;
        out.firstFailure = r.error();
        return out;
      }
      if (!r) {
        (void)tx->ExecScript("ROLLBACK TO training_record; RELEASE training_record");
        out.fail(r.error());
        continue;
      }
      staged[p.ModelID] = std::move(next);
    }
  }
  if (staged.empty()) return out;  // the transaction rolls back with nothing in it
  // If the commit fails, every record counts as failed and the staged summaries are dropped, so
  // the cache never runs ahead of the database.
  if (auto r = tx->Commit(); !r) {
    out.failed = total;
    out.firstFailure = platform::Wrap(r.error(), "failed to commit transaction");
    return out;
  }
  out.stored = std::move(staged);
  return out;
}

// The exclusive lock covers the whole run, so concurrent GenerateRecommendations callers wait. The
// private helpers are used because calling the public one would lock mu_ a second time from the
// same thread.
Result<TrainingResult> LocalTrainer::Train(std::string_view user_id, const std::vector<TrainingDataPoint>& points) {
  std::unique_lock lock(mu_);
  const auto start = std::chrono::steady_clock::now();
  const auto total = static_cast<int64_t>(points.size());
  auto job = createJob(user_id, total);
  if (!job) return platform::FailWrap(job.error(), "failed to create job");

  RunOutcome run = storeRecords(user_id, points);
  // Only committed summaries reach the cache.
  for (auto& [id, perf] : run.stored) cache_[id] = perf;
  const auto modelsUpdated = static_cast<int64_t>(run.stored.size());
  std::string failure;
  if (run.failed > 0) {
    // For example "2 of 10 records not stored: …". firstFailure is always set whenever failed is
    // above 0.
    failure = fmt::format("{} of {} records not stored: {}", run.failed, total, run.firstFailure->message());
  }
  // The check on total lets an empty batch complete. When every record fails, the similarity
  // matrix and the cached recommendations are left as they were.
  if (total > 0 && run.failed == total) {
    // Nothing was learned: the run fails, and the job row says why.
    completeJob(*job, "failed", 0, failure);
    // The returned error keeps the first record's failure as its cause.
    return platform::Fail(Error(failure, {}, std::make_shared<const Error>(*run.firstFailure)));
  }

  computeSimilarityMatrix();
  RecommendationsFile file = generateRecommendations(user_id);
  cacheRecommendations(file);
  // A partly failed run still completes, with the failure text stored as its error_message.
  completeJob(*job, "completed", modelsUpdated, failure);

  TrainingResult result;
  result.JobID = std::to_string(*job);
  result.DataPoints = total;
  result.ModelsUpdated = modelsUpdated;
  // A steady clock keeps changes of the wall clock out of the measured duration.
  result.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  result.Recommendations = std::move(file);
  return result;
}

}  // namespace training
