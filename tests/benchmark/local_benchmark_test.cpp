/*
 * Tests the local model benchmark against a fake generate server: the fixed prompts, the median
 * and aggregate helpers, single runs and whole runs with progress reports. A single run turns the
 * server's token counts and nanosecond durations into speed and first-token time, and reports
 * HTTP, parse, send, deadline and cancel failures as errors. The progress runner calls it once per
 * iteration, reports before and after each one, stops at the first failure and aggregates the
 * rest. QuickLatencyTest wraps one iteration of the simple prompt.
 */
#include "benchmark/local_benchmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_generate.h"

namespace benchmark {
namespace {

using testsupport::FakeGenerate;
using Clock = std::chrono::steady_clock;
// A per-request limit long enough never to fire, except in the tests that pass a shorter one or
// cancel.
constexpr std::chrono::milliseconds kLimit{10000};

TEST(TestPrompts, AreTheThreeLevelsOfRisingLength) {
  EXPECT_EQ(TestPrompts.at("simple"), "Hello, how are you?");
  const auto& moderate = TestPrompts.at("moderate");
  const auto& complex = TestPrompts.at("complex");
  // Exact lengths and line counts catch any edit to the prompts.
  EXPECT_EQ(moderate.size(), 147u);
  EXPECT_EQ(std::count(moderate.begin(), moderate.end(), '\n'), 1);
  EXPECT_NE(moderate.find("factorial"), std::string::npos);
  EXPECT_EQ(complex.size(), 436u);
  EXPECT_EQ(std::count(complex.begin(), complex.end(), '\n'), 6);
  EXPECT_NE(complex.find("Consider aspects like:\n1. "), std::string::npos);
  EXPECT_EQ(TestPrompts.size(), 3u);
}

// An even count takes the mean of the two middle values after sorting: 40,10,30,20 sorts to
// 10,20,30,40, giving (20+30)/2 = 25. An empty input gives 0.
TEST(Median, OddEvenAndEmpty) {
  EXPECT_EQ(median({}), 0);
  EXPECT_EQ(median({10, 30, 20}), 20);
  EXPECT_EQ(median({40, 10, 30, 20}), 25);
  EXPECT_EQ(median({7}), 7);
}

TEST(AggregateResults, MediansAndMeansOfTheSuccessfulRuns) {
  // An empty run list gives the default aggregate.
  EXPECT_EQ(aggregateResults({}), AggregatedResult{});
  std::vector<BenchmarkResult> runs = {
      {.OutputTokensPerSecond = 10, .TimeToFirstTokenSeconds = 0.3, .TimeToFirstAnswerToken = 0.3, .TotalTokens = 30,
       .PromptTokens = 10, .CompletionTokens = 20, .TotalTimeSeconds = 2, .Success = true},
      {.OutputTokensPerSecond = 30, .TimeToFirstTokenSeconds = 0.1, .TimeToFirstAnswerToken = 0.1, .TotalTokens = 40,
       .PromptTokens = 10, .CompletionTokens = 30, .TotalTimeSeconds = 1, .Success = true},
      {.OutputTokensPerSecond = 20, .TimeToFirstTokenSeconds = 0.2, .TimeToFirstAnswerToken = 0.2, .TotalTokens = 50,
       .PromptTokens = 10, .CompletionTokens = 40, .TotalTimeSeconds = 3, .Success = true},
      {.OutputTokensPerSecond = 999, .Success = false, .ErrorMessage = "x"},
  };
  // The failed run with 999 tokens per second is left out of every median and mean but counted in
  // TotalIterations. That gives a median of 20 from 10,30,20, a token mean of (30+40+50)/3 = 40, a
  // completion mean of 30 and a time mean of 2.
  auto a = aggregateResults(runs);
  EXPECT_EQ(a.MedianOutputTokensPerSecond, 20);
  EXPECT_DOUBLE_EQ(a.MedianTimeToFirstTokenSeconds, 0.2);
  EXPECT_DOUBLE_EQ(a.MedianTimeToFirstAnswerToken, 0.2);
  EXPECT_EQ(a.AvgTotalTokens, 40);
  EXPECT_EQ(a.AvgCompletionTokens, 30);
  EXPECT_EQ(a.AvgTotalTimeSeconds, 2);
  EXPECT_EQ(a.SuccessCount, 3);
  EXPECT_EQ(a.TotalIterations, 4);
}

TEST(RunSingleTest, ReadsTheServersCountsAndDurations) {
  FakeGenerate server;
  struct Case {
    std::string name;
    FakeGenerate::Reply reply;
    double tps, ttft;
  };
  // Traced from the expectations: 60 tokens over 2,000,000,000 ns gives 30 per second, and
  // 250,000,000 ns to first token gives 0.25 s. An eval duration of 0 gives speed 0 instead of a
  // division by zero. A -1 prompt duration gives first-token time 0, and 60 over 3 s gives 20.
  std::vector<Case> cases = {
      {"speed and first token", {200, FakeGenerate::GenerateBody(12, 250000000, 60, 2000000000)}, 30, 0.25},
      {"eval_duration 0", {200, FakeGenerate::GenerateBody(12, 250000000, 60, 0)}, 0, 0.25},
      {"no prompt_eval_duration", {200, FakeGenerate::GenerateBody(12, -1, 60, 3000000000)}, 20, 0},
  };
  for (const auto& c : cases) {
    server.SetReply(c.reply);
    auto r = runSingleTest(platform::Context::Background(), server.BaseURL(), "llama3:8b", "hi", kLimit);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r->Success) << c.name;
    EXPECT_DOUBLE_EQ(r->OutputTokensPerSecond, c.tps) << c.name;
    EXPECT_DOUBLE_EQ(r->TimeToFirstTokenSeconds, c.ttft) << c.name;
    // A non-streamed reply has no separate answer phase, so the first answer token time equals the
    // first token time.
    EXPECT_DOUBLE_EQ(r->TimeToFirstAnswerToken, c.ttft) << c.name;
    EXPECT_EQ(r->PromptTokens, 12) << c.name;
    EXPECT_EQ(r->CompletionTokens, 60) << c.name;
    EXPECT_EQ(r->TotalTokens, 72) << c.name;
    EXPECT_GT(r->TotalTimeSeconds, 0) << c.name;
  }
  // Only the last request is checked. It must hold the model, the prompt, stream false and
  // temperature 0.7, and it must go to /api/generate.
  auto sent = nlohmann::json::parse(server.Requests().back().body);
  EXPECT_EQ(sent, (nlohmann::json{{"model", "llama3:8b"}, {"prompt", "hi"}, {"stream", false},
                                  {"options", {{"temperature", 0.7}}}}));
  EXPECT_EQ(server.Requests().back().path, "/api/generate");
}

// Counts and durations of 1e300 are clamped to the int64 maximum, about 9.22e18 ns or 9.22e9 s.
// That makes 60 tokens a speed near 6.5e-9 per second, above 0 and below 1e-8.
TEST(RunSingleTest, FiguresBeyondTheIntegerRangeAreClamped) {
  FakeGenerate server;
  server.SetReply({200, R"({"response":"x","done":true,"prompt_eval_count":1e300,"prompt_eval_duration":1e300,)"
                        R"("eval_count":60,"eval_duration":1e300})"});
  auto r = runSingleTest(platform::Context::Background(), server.BaseURL(), "llama3:8b", "hi", kLimit);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The largest duration there is: a crawl, never a negative or garbage figure.
  EXPECT_EQ(r->PromptTokens, std::numeric_limits<int64_t>::max());
  EXPECT_DOUBLE_EQ(r->TimeToFirstTokenSeconds, static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e9);
  EXPECT_GT(r->OutputTokensPerSecond, 0);
  EXPECT_LT(r->OutputTokensPerSecond, 1e-8);
}

TEST(RunSingleTest, Failures) {
  FakeGenerate server;
  struct Case {
    std::string name;
    FakeGenerate::Reply reply;
    std::string want_prefix;
  };
  // Only status 200 is a success, so 201 fails too. The message carries the status and the start
  // of the body. An unparsable body and an unreachable port each have their own prefix.
  std::vector<Case> cases = {
      {"status 201", {201, FakeGenerate::GenerateBody(1, 1, 1, 1)}, "server returned status 201: {"},
      {"status 500", {500, "model not loaded"}, "server returned status 500: model not loaded"},
      {"garbage", {200, "not json"}, "failed to parse response: "},
  };
  for (const auto& c : cases) {
    server.SetReply(c.reply);
    auto r = runSingleTest(platform::Context::Background(), server.BaseURL(), "m", "p", kLimit);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.want_prefix)) << c.name << ": " << r.error().message();
  }
  auto r = runSingleTest(platform::Context::Background(), "http://127.0.0.1:1", "m", "p", kLimit);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to send request: ")) << r.error().message();
}

TEST(RunSingleTest, ABaseEndingInSlashGivesTwoSlashes) {
  FakeGenerate server;
  // The base is joined to "/api/generate" as plain text, so a trailing slash yields a double slash
  // in the path.
  ASSERT_TRUE(runSingleTest(platform::Context::Background(), server.BaseURL() + "/", "m", "p", kLimit));
  EXPECT_EQ(server.Requests().back().path, "//api/generate");
}

TEST(RunSingleTest, EndsAtItsLimitOrWhenTheCallerGoesAway) {
  FakeGenerate server;
  server.Hang();
  // Against a server that never answers, the 200 ms limit ends the run with kDeadlineExceeded.
  auto r = runSingleTest(platform::Context::Background(), server.BaseURL(), "m", "p", std::chrono::milliseconds(200));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(platform::code::kDeadlineExceeded)) << r.error().message();

  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // The fake server already counted the request from the deadline case, so cancelling once the
    // second request arrives hits this run mid-request. The result is kCanceled rather than a
    // deadline error.
    server.WaitForRequests(2);
    cancel();
  });
  r = runSingleTest(ctx, server.BaseURL(), "m", "p", kLimit);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(platform::code::kCanceled)) << r.error().message();
}

// Zero iterations send no request, and the result is the default aggregate. The only report is
// "aggregating" at 100 percent.
TEST(TestLocalModelWithProgress, ZeroIterationsSendsNothing) {
  FakeGenerate server;
  std::vector<TestProgress> reports;
  auto r = TestLocalModelWithProgress(platform::Context::Background(), server.BaseURL(), "m", "p", 0,
                                      [&](TestProgress p) { reports.push_back(std::move(p)); }, kLimit);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, AggregatedResult{});
  EXPECT_TRUE(server.Requests().empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Status, "aggregating");
  EXPECT_EQ(reports[0].CurrentIteration, 0);
  EXPECT_EQ(reports[0].TotalIterations, 0);
  EXPECT_EQ(reports[0].OverallProgress, 100);
}

TEST(TestLocalModelWithProgress, ReportsEachIterationAndTakesMedians) {
  FakeGenerate server;
  server.QueueReplies({FakeGenerate::Speed(10), FakeGenerate::Speed(30), FakeGenerate::Speed(20)});
  std::vector<TestProgress> reports;
  auto r = TestLocalModelWithProgress(platform::Context::Background(), server.BaseURL(), "m", "p", 3,
                                      [&](TestProgress p) { reports.push_back(std::move(p)); }, kLimit);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_NEAR(r->MedianOutputTokensPerSecond, 20, 1e-9);
  EXPECT_EQ(r->SuccessCount, 3);
  EXPECT_EQ(r->TotalIterations, 3);
  // Each iteration reports once before and once after, then one aggregating report follows: 3 × 2
  // + 1 = 7.
  ASSERT_EQ(reports.size(), 7u);
  std::vector<std::string> messages;
  for (const auto& p : reports) messages.push_back(p.Status + ": " + p.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "running: Running iteration 1 of 3", "running: Completed iteration 1 of 3",
                          "running: Running iteration 2 of 3", "running: Completed iteration 2 of 3",
                          "running: Running iteration 3 of 3", "running: Completed iteration 3 of 3",
                          "aggregating: Aggregating results..."}));
  // Overall progress counts finished iterations. Before iteration 2 it is 1/3 of 100, and after it
  // 2/3, while iteration progress goes from 0 to 100.
  EXPECT_NEAR(reports[2].OverallProgress, 100.0 / 3, 1e-9);
  EXPECT_EQ(reports[2].IterationProgress, 0);
  EXPECT_NEAR(reports[3].OverallProgress, 200.0 / 3, 1e-9);
  EXPECT_EQ(reports[3].IterationProgress, 100);
  ASSERT_TRUE(reports[3].CurrentResult.has_value());
  // The after-report carries that iteration's own result, 30 from the second queued reply, while
  // the before-report has none.
  EXPECT_NEAR(reports[3].CurrentResult->OutputTokensPerSecond, 30, 1e-9);
  EXPECT_FALSE(reports[2].CurrentResult.has_value());
  auto j = nlohmann::json(reports[2]);
  // JSON output leaves out current_result when it is empty. The nested result keeps its field
  // names, such as Success.
  EXPECT_FALSE(j.contains("current_result"));
  EXPECT_EQ(j["message"], "Running iteration 2 of 3");
  EXPECT_EQ(nlohmann::json(reports[3])["current_result"]["Success"], true);
}

TEST(TestLocalModelWithProgress, AFailedIterationEndsTheTest) {
  FakeGenerate server;
  server.QueueReplies({FakeGenerate::Speed(10), {500, "boom"}, FakeGenerate::Speed(20)});
  std::vector<TestProgress> reports;
  auto r = TestLocalModelWithProgress(platform::Context::Background(), server.BaseURL(), "m", "p", 3,
                                      [&](TestProgress p) { reports.push_back(std::move(p)); }, kLimit);
  ASSERT_FALSE(r.has_value());
  // The failure stops the run at iteration 2, so the third reply is never requested. The reports
  // are two for iteration 1, the start of 2 and one error report with progress 0.
  EXPECT_EQ(r.error().message(), "test iteration 2 failed: server returned status 500: boom");
  EXPECT_EQ(server.Requests().size(), 2u);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].Status, "error");
  EXPECT_EQ(reports[3].Message, "Iteration 2 failed: server returned status 500: boom");
  EXPECT_EQ(reports[3].CurrentIteration, 2);
  EXPECT_EQ(reports[3].OverallProgress, 0);
}

TEST(QuickLatencyTest, SendsTheSimplePromptOnceAndPauses) {
  FakeGenerate server;
  auto start = Clock::now();
  auto r = QuickLatencyTest(platform::Context::Background(), server.BaseURL(), "qwen2.5:7b");
  auto took = Clock::now() - start;
  // The fake server's default reply gives 40 tokens per second, and the single iteration still
  // takes at least kIterationPause.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->TotalIterations, 1);
  EXPECT_NEAR(r->MedianOutputTokensPerSecond, 40, 1e-6);
  EXPECT_GE(took, kIterationPause);
  ASSERT_EQ(server.Requests().size(), 1u);
  auto sent = nlohmann::json::parse(server.Requests()[0].body);
  EXPECT_EQ(sent["prompt"], "Hello, how are you?");
  EXPECT_EQ(sent["model"], "qwen2.5:7b");
}

TEST(QuickLatencyTest, ACancelledContextEndsTheTestAtOnce) {
  FakeGenerate server;
  server.Hang();
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    server.WaitForRequests(1);
    cancel();
  });
  auto r = QuickLatencyTest(ctx, server.BaseURL(), "m");
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(platform::code::kCanceled)) << r.error().message();
  // Cancelling during the one request gives kCanceled. The code survives being wrapped as the
  // iteration 1 send failure.
  EXPECT_TRUE(r.error().message().starts_with("test iteration 1 failed: failed to send request: "))
      << r.error().message();
}

}  // namespace
}  // namespace benchmark
