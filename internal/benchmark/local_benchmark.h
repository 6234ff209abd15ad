#pragma once
// How fast a locally served model answers: the same prompt sent several times
// to an Ollama-style server's non-streaming generate endpoint, the server's own
// token counts and durations read from each reply, reduced to medians and
// averages. Every call is bound to the caller's Context and each generate call
// has its own time limit, so a server that never answers cannot hold a request.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/context.h"
#include "platform/error.h"

namespace benchmark {

// Complexity level ("simple", "moderate", "complex") -> test prompt.
extern const std::map<std::string, std::string, std::less<>> TestPrompts;

// One timed generate call.
struct BenchmarkResult {
  double OutputTokensPerSecond = 0;
  double TimeToFirstTokenSeconds = 0;
  double TimeToFirstAnswerToken = 0;
  int64_t TotalTokens = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  double TotalTimeSeconds = 0;  // wall time, the whole reply read
  bool Success = false;
  std::string ErrorMessage;

  bool operator==(const BenchmarkResult&) const = default;
};

struct AggregatedResult {
  double MedianOutputTokensPerSecond = 0;
  double MedianTimeToFirstTokenSeconds = 0;
  double MedianTimeToFirstAnswerToken = 0;
  double AvgTotalTokens = 0;
  double AvgPromptTokens = 0;
  double AvgCompletionTokens = 0;
  double AvgTotalTimeSeconds = 0;
  int64_t SuccessCount = 0;
  int64_t TotalIterations = 0;

  bool operator==(const AggregatedResult&) const = default;
};

struct TestProgress {
  std::string Complexity;  // left empty here; the caller fills it in
  int64_t CurrentIteration = 0;
  int64_t TotalIterations = 0;
  double IterationProgress = 0;
  double OverallProgress = 0;
  std::string Status;  // "running", "error" or "aggregating"
  std::string Message;
  std::optional<BenchmarkResult> CurrentResult;
};

// Called on the test's own task, in order, with a fresh report each time.
using ProgressCallback = std::function<void(TestProgress)>;

// The field names are the keys.
void to_json(nlohmann::json& j, const BenchmarkResult& r);
void to_json(nlohmann::json& j, const AggregatedResult& r);
// "current_result" only when there is one.
void to_json(nlohmann::json& j, const TestProgress& p);

// The time limit of one generate call of the first-sight test.
inline constexpr std::chrono::milliseconds kQuickLatencyLimit{10000};
// The pause after every iteration.
inline constexpr std::chrono::milliseconds kIterationPause{500};

// One POST to base + "/api/generate" (the base used as given). `limit` bounds
// the whole call; zero leaves only the Context.
platform::Result<BenchmarkResult> runSingleTest(const platform::Context& ctx, std::string_view base,
                                                std::string_view model, std::string_view prompt,
                                                std::chrono::milliseconds limit);

// N calls one after another, each followed by a pause; the first failure ends
// the test. A Context that ends during a pause ends the test with its failure.
platform::Result<AggregatedResult> TestLocalModelWithProgress(const platform::Context& ctx, std::string_view base,
                                                              std::string_view model, std::string_view prompt,
                                                              int iterations, const ProgressCallback& progress,
                                                              std::chrono::milliseconds limit);
platform::Result<AggregatedResult> TestLocalModel(const platform::Context& ctx, std::string_view base,
                                                  std::string_view model, std::string_view prompt, int iterations,
                                                  std::chrono::milliseconds limit);

// The "simple" prompt once, with the first-sight limit (kQuickLatencyLimit
// unless a test shortened it).
platform::Result<AggregatedResult> QuickLatencyTest(const platform::Context& ctx, std::string_view base,
                                                    std::string_view model);
std::chrono::milliseconds QuickLatencyLimit();
void SetQuickLatencyLimitForTesting(std::chrono::milliseconds limit);  // zero restores the default

AggregatedResult aggregateResults(const std::vector<BenchmarkResult>& results);
double median(std::vector<double> values);

}  // namespace benchmark
