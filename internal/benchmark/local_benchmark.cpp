#include "benchmark/local_benchmark.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "platform/json.h"
#include "platform/number.h"

namespace benchmark {

using platform::Fail;
using platform::FailWrap;
using platform::Result;

const std::map<std::string, std::string, std::less<>> TestPrompts = {
    {"simple", "Hello, how are you?"},
    {"moderate",
     "Write a Python function that calculates the factorial of a number using recursion.\n"
     "Include error handling for negative numbers, and add docstrings."},
    {"complex",
     "Design and implement a distributed rate limiter that can handle millions of requests per second.\n"
     "Describe the architecture, data structures, and algorithms you would use. Consider aspects like:\n"
     "1. Distributed consensus and coordination across nodes\n"
     "2. Minimizing latency on the hot path\n"
     "3. Fairness across clients\n"
     "4. Handling failures and network partitions\n"
     "Provide pseudocode for the core algorithm and explain the trade-offs you made."},
};

namespace {

std::atomic<int64_t> quick_limit_ms{0};  // 0: kQuickLatencyLimit

const llm::HttpClient& client() {
  static const llm::HttpClient c;
  return c;
}

int64_t intOf(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  return platform::SaturatingInt64(it->get<double>());
}

}  // namespace

void to_json(nlohmann::json& j, const BenchmarkResult& r) {
  j = nlohmann::json{{"OutputTokensPerSecond", r.OutputTokensPerSecond},
                     {"TimeToFirstTokenSeconds", r.TimeToFirstTokenSeconds},
                     {"TimeToFirstAnswerToken", r.TimeToFirstAnswerToken},
                     {"TotalTokens", r.TotalTokens},
                     {"PromptTokens", r.PromptTokens},
                     {"CompletionTokens", r.CompletionTokens},
                     {"TotalTimeSeconds", r.TotalTimeSeconds},
                     {"Success", r.Success},
                     {"ErrorMessage", r.ErrorMessage}};
}

void to_json(nlohmann::json& j, const AggregatedResult& r) {
  j = nlohmann::json{{"MedianOutputTokensPerSecond", r.MedianOutputTokensPerSecond},
                     {"MedianTimeToFirstTokenSeconds", r.MedianTimeToFirstTokenSeconds},
                     {"MedianTimeToFirstAnswerToken", r.MedianTimeToFirstAnswerToken},
                     {"AvgTotalTokens", r.AvgTotalTokens},
                     {"AvgPromptTokens", r.AvgPromptTokens},
                     {"AvgCompletionTokens", r.AvgCompletionTokens},
                     {"AvgTotalTimeSeconds", r.AvgTotalTimeSeconds},
                     {"SuccessCount", r.SuccessCount},
                     {"TotalIterations", r.TotalIterations}};
}

void to_json(nlohmann::json& j, const TestProgress& p) {
  j = nlohmann::json{{"complexity", p.Complexity},
                     {"current_iteration", p.CurrentIteration},
                     {"total_iterations", p.TotalIterations},
                     {"iteration_progress", p.IterationProgress},
                     {"overall_progress", p.OverallProgress},
                     {"status", p.Status},
                     {"message", p.Message}};
  if (p.CurrentResult) j["current_result"] = *p.CurrentResult;
}

Result<BenchmarkResult> runSingleTest(const platform::Context& ctx, std::string_view base, std::string_view model,
                                      std::string_view prompt, std::chrono::milliseconds limit) {
  std::string body;
  try {
    body = nlohmann::json{{"model", model}, {"prompt", prompt}, {"stream", false}, {"options", {{"temperature", 0.7}}}}
               .dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail("failed to marshal request: {}", e.what());
  }
  llm::HttpRequest req;
  req.method = "POST";
  req.url = std::string(base) + "/api/generate";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = limit;

  auto start = std::chrono::steady_clock::now();
  auto reply = client().Do(ctx, req);
  if (!reply) return FailWrap(reply.error(), "failed to send request");
  if (reply->status != 200) return Fail("server returned status {}: {}", reply->status, reply->body);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  nlohmann::json j;
  try {
    j = platform::ParseJSON(reply->body);
  } catch (const nlohmann::json::exception& e) {
    return Fail("failed to parse response: {}", e.what());
  }
  if (!j.is_object()) return Fail("failed to parse response: reply is not an object");

  BenchmarkResult r;
  r.Success = true;
  r.TotalTimeSeconds = wall;
  r.PromptTokens = intOf(j, "prompt_eval_count");
  r.CompletionTokens = intOf(j, "eval_count");
  r.TotalTokens = platform::SaturatingAdd(r.PromptTokens, r.CompletionTokens);
  int64_t eval_ns = intOf(j, "eval_duration");
  if (eval_ns > 0) r.OutputTokensPerSecond = static_cast<double>(r.CompletionTokens) / (eval_ns / 1e9);
  int64_t prompt_ns = intOf(j, "prompt_eval_duration");
  if (prompt_ns > 0) r.TimeToFirstTokenSeconds = prompt_ns / 1e9;
  r.TimeToFirstAnswerToken = r.TimeToFirstTokenSeconds;
  return r;
}

Result<AggregatedResult> TestLocalModelWithProgress(const platform::Context& ctx, std::string_view base,
                                                    std::string_view model, std::string_view prompt, int iterations,
                                                    const ProgressCallback& progress,
                                                    std::chrono::milliseconds limit) {
  auto report = [&](int64_t i, double iteration_progress, double overall, std::string status, std::string message,
                    std::optional<BenchmarkResult> result = std::nullopt) {
    if (!progress) return;
    TestProgress p;
    p.CurrentIteration = i;
    p.TotalIterations = iterations;
    p.IterationProgress = iteration_progress;
    p.OverallProgress = overall;
    p.Status = std::move(status);
    p.Message = std::move(message);
    p.CurrentResult = std::move(result);
    progress(std::move(p));
  };
  const double n = iterations;
  std::vector<BenchmarkResult> results;
  for (int i = 1; i <= iterations; ++i) {
    report(i, 0, (i - 1) / n * 100, "running", fmt::format("Running iteration {} of {}", i, iterations));
    auto r = runSingleTest(ctx, base, model, prompt, limit);
    if (!r) {
      report(i, 0, 0, "error", fmt::format("Iteration {} failed: {}", i, r.error().message()));
      return FailWrap(r.error(), fmt::format("test iteration {} failed", i));
    }
    results.push_back(*r);
    report(i, 100, i / n * 100, "running", fmt::format("Completed iteration {} of {}", i, iterations), *r);
    if (!ctx.SleepFor(kIterationPause)) return Fail(*ctx.Err());
  }
  report(iterations, 100, 100, "aggregating", "Aggregating results...");
  return aggregateResults(results);
}

Result<AggregatedResult> TestLocalModel(const platform::Context& ctx, std::string_view base, std::string_view model,
                                        std::string_view prompt, int iterations, std::chrono::milliseconds limit) {
  return TestLocalModelWithProgress(ctx, base, model, prompt, iterations, nullptr, limit);
}

std::chrono::milliseconds QuickLatencyLimit() {
  int64_t ms = quick_limit_ms.load(std::memory_order_relaxed);
  return ms > 0 ? std::chrono::milliseconds(ms) : kQuickLatencyLimit;
}

void SetQuickLatencyLimitForTesting(std::chrono::milliseconds limit) {
  quick_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

Result<AggregatedResult> QuickLatencyTest(const platform::Context& ctx, std::string_view base,
                                          std::string_view model) {
  return TestLocalModelWithProgress(ctx, base, model, TestPrompts.at("simple"), 1, nullptr, QuickLatencyLimit());
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

AggregatedResult aggregateResults(const std::vector<BenchmarkResult>& results) {
  AggregatedResult a;
  if (results.empty()) return a;
  std::vector<double> tps, ttft, ttfat, total, prompt, completion, time;
  for (const auto& r : results) {
    if (!r.Success) continue;
    tps.push_back(r.OutputTokensPerSecond);
    ttft.push_back(r.TimeToFirstTokenSeconds);
    ttfat.push_back(r.TimeToFirstAnswerToken);
    total.push_back(static_cast<double>(r.TotalTokens));
    prompt.push_back(static_cast<double>(r.PromptTokens));
    completion.push_back(static_cast<double>(r.CompletionTokens));
    time.push_back(r.TotalTimeSeconds);
  }
  auto mean = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  };
  a.MedianOutputTokensPerSecond = median(tps);
  a.MedianTimeToFirstTokenSeconds = median(ttft);
  a.MedianTimeToFirstAnswerToken = median(ttfat);
  a.AvgTotalTokens = mean(total);
  a.AvgPromptTokens = mean(prompt);
  a.AvgCompletionTokens = mean(completion);
  a.AvgTotalTimeSeconds = mean(time);
  a.SuccessCount = static_cast<int64_t>(tps.size());
  a.TotalIterations = static_cast<int64_t>(results.size());
  return a;
}

}  // namespace benchmark
