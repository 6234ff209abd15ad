#pragma once
// The local trainer: feedback on answers becomes a reward per record, a
// per-model performance summary shared by all users, each user's affinity to
// the models, a model-similarity matrix and a recommendations file of 72
// contexts. Its five tables live in the backend's own database.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"

namespace store {
class Database;
}

namespace training {

using platform::Result;

// One feedback record as the console sends it; flags are integers, 1 for yes.
struct TrainingDataPoint {
  platform::SysTime Timestamp{};
  std::string PromptID;
  std::string TaskType;
  double Complexity = 0;
  std::string ModelID;
  int64_t LatencyMs = 0;
  double Cost = 0;
  std::string UserID;
  double SpeedSensitivity = 0;
  double QualitySensitivity = 0;
  double CostSensitivity = 0;
  int64_t ResponseViewedDurationMs = 0;
  int64_t ResponseCopied = 0;
  int64_t ResponseExported = 0;
  int64_t FollowUpCount = 0;
  int64_t RegenerationCount = 0;
  double OutputQualityScore = 0;  // 1 to 5
  std::optional<int64_t> CodeCorrectness;  // 0 to 5
  std::optional<double> EditDistance;
  int64_t CostAcceptable = 0;
  int64_t WouldPayMore = 0;
  int64_t WasRecommended = 0;
};

// The reward's view of one record.
struct RewardInput {
  double QualityScore = 0;
  int64_t ViewDurationMs = 0;
  bool Copied = false;
  bool Exported = false;
  bool CostAcceptable = false;
  bool WouldPayMore = false;
  bool Regenerated = false;
  int64_t RegenerationCount = 0;
  int64_t FollowUpCount = 0;
  std::string TaskType;
  double CodeCorrectness = 0;  // fraction of 1
  double EditDistance = 0;
  double QualitySensitivity = 0;
  double SpeedSensitivity = 0;
  double CostSensitivity = 0;
};

struct RewardCalculator {
  double QualityWeight = 0.4;
  double ViewDurationWeight = 0.15;
  double CopiedWeight = 0.15;
  double ExportedWeight = 0.1;
  double CostAcceptWeight = 0.1;
  double WouldPayMoreWeight = 0.1;
  double RegenerationPenalty = 0.1;
  double FollowUpPenalty = 0.05;
  double CodeCorrectnessBonus = 0.25;
  double EditDistancePenalty = 0.1;

  // The reward in [0, 1].
  double Calculate(const RewardInput& in) const;
};

RewardInput dataPointToInteraction(const TrainingDataPoint& p);

struct ModelPerformance {
  std::string ModelID;
  std::map<std::string, double> TaskScores;  // task type to score
  int64_t TotalUses = 0;
  double AvgReward = 0.5;
  platform::SysTime LastUpdated{};
};

struct UserAffinity {
  std::string UserID;
  std::string ModelID;
  double AffinityScore = 0.5;
  int64_t InteractionCount = 0;
  double AvgReward = 0.5;
};

struct ContextRecommendation {
  std::string TaskType;
  std::string Complexity;
  std::string Preference;
  std::vector<std::string> RankedModels;  // best first, at most five
  std::vector<double> Scores;
  std::vector<double> Confidence;
};

using SimilarityMatrix = std::map<std::string, std::map<std::string, double>>;

struct RecommendationsFile {
  std::string Version = "2.0.0-local";
  std::string UserID;
  platform::SysTime GeneratedAt{};
  std::map<std::string, ContextRecommendation> Recommendations;  // "task_complexity_preference"
  SimilarityMatrix Similarity;
  std::map<std::string, ModelPerformance> Performance;
};

struct TrainingResult {
  std::string JobID;  // decimal
  std::string Status = "completed";
  int64_t DataPoints = 0;
  int64_t ModelsUpdated = 0;
  int64_t DurationMs = 0;
  std::optional<RecommendationsFile> Recommendations;
};

// One training_jobs row as the status endpoints answer it.
struct TrainingJobStatus {
  std::string JobID;
  std::string Status;
  int64_t DataPoints = 0;
  int64_t ModelsUpdated = 0;
  std::string StartedAt;
  std::string CompletedAt;  // left out of JSON when empty
  std::string Error;        // left out of JSON when empty
  std::optional<std::string> UserID;  // only for the latest job of a user
};

// One training_jobs row of a user's history.
struct TrainingHistoryEntry {
  int64_t JobID = 0;
  std::string Status;
  int64_t DataPoints = 0;
  int64_t ModelsUpdated = 0;
  std::string StartedAt;
  std::string CompletedAt;   // left out of JSON when empty
  std::string ErrorMessage;  // left out of JSON when empty
};

void to_json(nlohmann::json& j, const TrainingDataPoint& p);
void to_json(nlohmann::json& j, const TrainingHistoryEntry& e);
// Absent and null keys keep their zero values; a value of the wrong type (a
// fraction where a count belongs, a time that is not RFC 3339) throws
// nlohmann::json::type_error.
void from_json(const nlohmann::json& j, TrainingDataPoint& p);
void to_json(nlohmann::json& j, const ModelPerformance& m);
void to_json(nlohmann::json& j, const UserAffinity& a);
void to_json(nlohmann::json& j, const ContextRecommendation& r);
void to_json(nlohmann::json& j, const RecommendationsFile& f);
void to_json(nlohmann::json& j, const TrainingResult& r);
void to_json(nlohmann::json& j, const TrainingJobStatus& s);

class LocalTrainer {
 public:
  // Use NewLocalTrainer.
  explicit LocalTrainer(std::shared_ptr<store::Database> db);
  LocalTrainer(const LocalTrainer&) = delete;
  LocalTrainer& operator=(const LocalTrainer&) = delete;

  // Rewards every record and updates the summaries, similarity and the user's
  // recommendations, recording the run in training_jobs. Each record is stored
  // whole or not at all. Fails when the job row cannot be created, or when no
  // record could be stored ("M of M records not stored: ..."), which the job
  // row then also says with status "failed"; a run in which only some records
  // failed completes and names them in the job's error_message.
  Result<TrainingResult> Train(std::string_view user_id, const std::vector<TrainingDataPoint>& points);

  // Highest affinity first.
  Result<std::vector<UserAffinity>> GetUserAffinities(std::string_view user_id) const;
  // The no-row failure for an id without a row, a number or not.
  Result<TrainingJobStatus> GetTrainingStatus(std::string_view job_id) const;
  // The same, for a job of that user only: another user's job reads as no row.
  Result<TrainingJobStatus> GetTrainingStatusForUser(std::string_view job_id, std::string_view user_id) const;
  // The user's newest job, with UserID set.
  Result<TrainingJobStatus> GetLatestTrainingStatus(std::string_view user_id) const;
  RecommendationsFile GenerateRecommendations(std::string_view user_id) const;
  // The user's newest `limit` jobs, newest first; a row that does not scan is skipped.
  Result<std::vector<TrainingHistoryEntry>> GetTrainingHistory(std::string_view user_id, int64_t limit) const;
  // Completion time of the user's newest completed job (highest id); nothing
  // when there is none or its time does not parse.
  Result<std::optional<platform::SysTime>> LastCompletedJobTime(std::string_view user_id) const;

  const RewardCalculator& Calculator() const { return calculator_; }

 private:
  friend std::shared_ptr<LocalTrainer> NewLocalTrainer(std::shared_ptr<store::Database> db);
  struct RunOutcome;
  Result<void> initTables();
  void loadModelPerformance();
  Result<TrainingJobStatus> readJobByID(std::string_view job_id) const;
  Result<int64_t> createJob(std::string_view user_id, int64_t data_points);
  RunOutcome storeRecords(std::string_view user_id, const std::vector<TrainingDataPoint>& points);
  void computeSimilarityMatrix();
  RecommendationsFile generateRecommendations(std::string_view user_id) const;
  void cacheRecommendations(const RecommendationsFile& file);
  void completeJob(int64_t job_id, std::string_view status, int64_t models_updated, std::string_view error_message);

  std::shared_ptr<store::Database> db_;
  RewardCalculator calculator_;
  // guards cache_ and similarity_: runs write under it, recommendation reads share it
  mutable std::shared_mutex mu_;
  std::map<std::string, ModelPerformance> cache_;  // model id to summary, all users
  SimilarityMatrix similarity_;
};

// Creates the tables that are missing and loads the performance cache; a table
// that cannot be created is left out, and the reads that need it fail with the
// database's message.
std::shared_ptr<LocalTrainer> NewLocalTrainer(std::shared_ptr<store::Database> db);

// Cosine of two task-score tables over the union of their task types; 0 when either is empty or all zero.
double cosineSimilarity(const std::map<std::string, double>& a, const std::map<std::string, double>& b);

}  // namespace training
