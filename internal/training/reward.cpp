/*
 * Turns a stored feedback record into a reward input and scores it into [0, 1]. The score combines
 * weighted quality and view time, fixed bonuses for positive signals, capped penalties for
 * regenerations and follow-ups, and extra terms for code tasks.
 */
#include <algorithm>

#include "training/training.h"

namespace training {

namespace {
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Only these three task names get the correctness bonus and the edit-distance penalty.
bool isCodeTask(std::string_view t) { return t == "code" || t == "code_generation" || t == "code_review"; }
}  // namespace

RewardInput dataPointToInteraction(const TrainingDataPoint& p) {
  RewardInput in;
  in.QualityScore = p.OutputQualityScore;
  in.ViewDurationMs = p.ResponseViewedDurationMs;
  // Only the exact value 1 counts as true; 2 or -1 count as false.
  in.Copied = p.ResponseCopied == 1;
  in.Exported = p.ResponseExported == 1;
  in.CostAcceptable = p.CostAcceptable == 1;
  in.WouldPayMore = p.WouldPayMore == 1;
  in.Regenerated = p.RegenerationCount > 0;
  in.RegenerationCount = p.RegenerationCount;
  in.FollowUpCount = p.FollowUpCount;
  in.TaskType = p.TaskType;
  // Correctness is on a 0 to 5 scale, so 5 becomes 1.0. An absent value gives 0, which adds no
  // bonus.
  in.CodeCorrectness = p.CodeCorrectness ? static_cast<double>(*p.CodeCorrectness) / 5.0 : 0;
  in.EditDistance = p.EditDistance.value_or(0);
  in.QualitySensitivity = p.QualitySensitivity;
  in.SpeedSensitivity = p.SpeedSensitivity;
  in.CostSensitivity = p.CostSensitivity;
  return in;
}

// Out-of-range inputs (a quality of 9, a negative view time or count) are
// limited by the clamps; the final clamp keeps the sum in [0, 1] whatever the
// optional code fields say.
double RewardCalculator::Calculate(const RewardInput& in) const {
  const double q = in.QualityScore;
  // Quality 1 maps to 0 and 5 maps to 1, so 3 gives 0.5. View time saturates at 120 seconds.
  double r = clamp((q - 1) * 0.25, 0, 1) * QualityWeight +
             clamp(static_cast<double>(in.ViewDurationMs) / 120000.0, 0, 1) * ViewDurationWeight;
  if (in.Copied) r += CopiedWeight;
  if (in.Exported) r += ExportedWeight;
  if (in.CostAcceptable) r += CostAcceptWeight;
  if (in.WouldPayMore) r += WouldPayMoreWeight;
  if (in.Regenerated || in.RegenerationCount > 0) {
    // A regenerated flag with a count of 0 still costs one penalty, and the total penalty never
    // exceeds 0.3.
    r -= clamp(static_cast<double>(std::max<int64_t>(in.RegenerationCount, 1)) * RegenerationPenalty, 0, 0.3);
  }
  if (in.FollowUpCount > 0) r -= clamp(static_cast<double>(in.FollowUpCount) * FollowUpPenalty, 0, 0.15);
  if (isCodeTask(in.TaskType)) {
    r += in.CodeCorrectness * CodeCorrectnessBonus;
    r -= in.EditDistance * EditDistancePenalty;
  }
  // This uses the raw quality: 5 adds 0.1, while an out-of-range 9 adds 0.18 before the final
  // clamp.
  if (in.QualitySensitivity > 0.7) r += q / 5.0 * 0.1;
  if (in.CostSensitivity > 0.7 && in.CostAcceptable) r += 0.05;
  return clamp(r, 0, 1);
}

}  // namespace training
