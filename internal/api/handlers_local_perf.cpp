#include "api/handlers_local_perf.h"

#include <fmt/format.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/http.h"
#include "api/progress_channels.h"
#include "api/server.h"
#include "benchmark/local_benchmark.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/custom_models.h"
#include "store/local_models.h"

namespace api {

using nlohmann::json;

namespace {

constexpr size_t kProgressRoom = 10;
constexpr auto kHeartbeat = std::chrono::milliseconds(100);
constexpr const char* kEndpointRefused = "endpoint must be a local runtime or one of your registered endpoints";


std::string withoutTrailingSlashes(std::string_view url) {
  url = platform::TrimSpace(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The host of an http(s) URL (brackets of an IPv6 host removed), else nothing.
std::optional<std::string> httpHost(std::string_view url) {
  url = platform::TrimSpace(url);
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = platform::LowerASCII(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(1, close - 1));
  }
  std::string host(authority.substr(0, authority.find(':')));
  if (host.empty()) return std::nullopt;
  return platform::LowerASCII(host);
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char ch : host) {
    if (ch == '.') ++dots;
    else if (ch < '0' || ch > '9') return false;
  }
  return dots == 3;
}

store::LocalModelPerformance resultRow(const PerformanceTestRequest& r, const std::string& complexity,
                                       const std::string& prompt, const benchmark::AggregatedResult& a,
                                       std::string notes) {
  store::LocalModelPerformance row;
  row.ModelID = r.ModelID;
  row.ModelName = r.ModelName;
  row.Endpoint = r.Endpoint;
  row.PromptComplexity = complexity;
  row.PromptText = prompt;
  row.MedianOutputTokensPerSecond = a.MedianOutputTokensPerSecond;
  row.MedianTimeToFirstTokenSeconds = a.MedianTimeToFirstTokenSeconds;
  row.MedianTimeToFirstAnswerToken = a.MedianTimeToFirstAnswerToken;
  row.TotalTokens = static_cast<int64_t>(a.AvgTotalTokens);
  row.PromptTokens = static_cast<int64_t>(a.AvgPromptTokens);
  row.CompletionTokens = static_cast<int64_t>(a.AvgCompletionTokens);
  row.TotalTimeSeconds = a.AvgTotalTimeSeconds;
  row.TestIterations = r.Iterations;
  row.TestedAt = platform::Now();
  row.Notes = std::move(notes);
  return row;
}

// A task outside the wait group that ends with the server's lifetime.
void startTest(const Server& s, std::function<void(const platform::Context&)> task) {
  std::thread([ctx = s.ctx, task = std::move(task)] { task(ctx); }).detach();
}

void runPerformanceTest(const platform::Context& ctx, store::Store& st, const PerformanceTestRequest& r) {
  logging::InfoLogger.Printf("Starting performance test for model {} ({})", r.ModelName, r.ModelID);
  for (const auto& complexity : r.Complexities) {
    auto prompt = benchmark::TestPrompts.find(complexity);
    if (prompt == benchmark::TestPrompts.end()) {
      logging::ErrorLogger.Printf("Unknown complexity level: {} (skipping)", complexity);
      continue;
    }
    logging::InfoLogger.Printf("Testing {} complexity for {}...", complexity, r.ModelName);
    auto result = benchmark::TestLocalModel(ctx, r.Endpoint, r.ModelName, prompt->second,
                                            static_cast<int>(r.Iterations), std::chrono::milliseconds(0));
    if (!result) {
      logging::ErrorLogger.Printf("Failed to test {} complexity for {}: {}", complexity, r.ModelName,
                                  result.error().message());
      continue;
    }
    auto row = resultRow(r, complexity, prompt->second, *result, "Triggered via API");
    if (auto saved = store::SaveLocalModelPerformance(st, row); !saved) {
      logging::ErrorLogger.Printf("Failed to save results for {}/{}: {}", r.ModelName, complexity,
                                  saved.error().message());
    } else {
      logging::InfoLogger.Printf("Saved performance results for {}/{}", r.ModelName, complexity);
    }
  }
  logging::InfoLogger.Printf("Performance test completed for model {} ({})", r.ModelName, r.ModelID);
}

benchmark::TestProgress report(const std::string& complexity, double overall, const char* status,
                               std::string message) {
  benchmark::TestProgress p;
  p.Complexity = complexity;
  p.OverallProgress = overall;
  p.Status = status;
  p.Message = std::move(message);
  return p;
}

void runPerformanceTestWithStream(const platform::Context& ctx, store::Store& st, const std::string& session,
                                  ProgressQueue& queue, const PerformanceTestRequest& r) {
  logging::InfoLogger.Printf("[{}] Starting performance test stream for model {}", session, r.ModelName);
  const double n = static_cast<double>(r.Complexities.size());
  for (size_t idx = 0; idx < r.Complexities.size(); ++idx) {
    const std::string& complexity = r.Complexities[idx];
    const double i = static_cast<double>(idx);
    auto prompt = benchmark::TestPrompts.find(complexity);
    if (prompt == benchmark::TestPrompts.end()) {
      queue.Push(report(complexity, i / n * 100, "error", fmt::format("Unknown complexity level: {}", complexity)));
      continue;
    }
    logging::InfoLogger.Printf("[{}] Testing {} complexity for {}", session, complexity, r.ModelName);
    auto onProgress = [&](benchmark::TestProgress p) {
      p.Complexity = complexity;
      const double share = p.TotalIterations > 0 ? static_cast<double>(p.CurrentIteration) /
                                                       static_cast<double>(p.TotalIterations)
                                                 : 0;
      p.OverallProgress = i / n * 100 + share * 100 / n;
      queue.Push(std::move(p));
    };
    auto result = benchmark::TestLocalModelWithProgress(ctx, r.Endpoint, r.ModelName, prompt->second,
                                                        static_cast<int>(r.Iterations), onProgress,
                                                        std::chrono::milliseconds(0));
    if (!result) {
      queue.Push(report(complexity, (i + 1) / n * 100, "error",
                        fmt::format("Test failed for {} complexity: {}", complexity, result.error().message())));
      logging::ErrorLogger.Printf("[{}] Failed to test {} complexity: {}", session, complexity,
                                  result.error().message());
      continue;
    }
    auto row = resultRow(r, complexity, prompt->second, *result, "Triggered via streaming API");
    if (auto saved = store::SaveLocalModelPerformance(st, row); !saved) {
      logging::ErrorLogger.Printf("[{}] Failed to save results: {}", session, saved.error().message());
      queue.Push(report(complexity, 0, "error", fmt::format("Failed to save results: {}", saved.error().message())));
      continue;
    }
    queue.Push(report(complexity, (i + 1) / n * 100, "saved", fmt::format("Results saved for {} complexity", complexity)));
    logging::InfoLogger.Printf("[{}] Saved performance results for {}", session, complexity);
  }
  queue.Push(report("", 100, "completed", "All tests completed successfully"));
  logging::InfoLogger.Printf("[{}] Performance test stream completed for model {}", session, r.ModelName);
  queue.Close();
}

// One server-sent event, flushed at once; false once the client is gone.
bool sendEvent(RequestContext& c, std::string_view name, const json& data) {
  c.Write(fmt::format("event: {}\ndata: {}\n\n", name, data.dump()));
  return c.Flush();
}

// The binding, the defaults and the endpoint rule shared by both test routes; false after answering.
bool acceptTest(Server& s, RequestContext& c, PerformanceTestRequest& out) {
  // A body that cannot be read binds as none.
  auto r = bindPerformanceTestRequest(c.Body().value_or(std::string_view()));
  if (!r) {
    answerError(c, 400, r.error().message());
    return false;
  }
  if (!performanceEndpointAllowed(*s.Store, GetUserIDFromContext(c), r->Endpoint)) {
    answerError(c, 400, kEndpointRefused);
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace

platform::Result<PerformanceTestRequest> bindPerformanceTestRequest(std::string_view body) {
  PerformanceTestRequest r;
  BodyBinder bind(body, httpserver::BindStyle::kDecoder, "PerformanceTestRequest");
  bind.Text({"model_name", kRequired}, r.ModelName)
      .Text({"model_id"}, r.ModelID)
      .Text({"endpoint"}, r.Endpoint)
      .Int({"iterations"}, r.Iterations)
      .TextList({"complexities"}, r.Complexities);
  if (auto ok = bind.Result(); !ok) return platform::Fail(ok.error());
  if (r.ModelID.empty()) r.ModelID = r.ModelName;
  if (r.Endpoint.empty()) r.Endpoint = "http://localhost:11434";
  if (r.Iterations <= 0) r.Iterations = 3;
  if (r.Complexities.empty()) r.Complexities = {"simple", "moderate", "complex"};
  return r;
}

bool performanceEndpointAllowed(store::Store& s, std::string_view userID, std::string_view endpoint) {
  auto host = httpHost(endpoint);
  if (!host) return false;
  if (isLoopbackHost(*host)) return true;
  const std::string wanted = withoutTrailingSlashes(endpoint);
  if (auto locals = store::GetUserLocalModels(s, userID)) {
    for (const auto& m : *locals) {
      if (withoutTrailingSlashes(m.Endpoint) == wanted) return true;
    }
  }
  if (auto customs = store::GetUserCustomModels(s, userID)) {
    for (const auto& m : *customs) {
      if (m.ProviderType == "ollama" && withoutTrailingSlashes(m.BaseURL) == wanted) return true;
    }
  }
  return false;
}

void handleListLocalModelPerformance(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  auto rows = store::GetLatestLocalModelPerformance(*s.Store);
  if (!rows) {
    logging::ErrorLogger.Printf("Failed to get local model performance: {}", rows.error().message());
    return answerError(c, 500, "failed to get performance data");
  }
  c.JSON(200, json{{"total", rows->size()}, {"results", rows->empty() ? json(nullptr) : json(*rows)}});
}

void handleGetLocalModelPerformance(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  const std::string model = c.Param("model_id");
  auto rows = store::GetLocalModelPerformance(*s.Store, model);
  if (!rows) return answerError(c, 404, fmt::format("no results found for model: {}", model));
  c.JSON(200, json{{"model_id", model},
                   {"total", rows->size()},
                   {"results", rows->empty() ? json(nullptr) : json(*rows)}});
}

void handleStartPerformanceTest(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  PerformanceTestRequest r;
  if (!acceptTest(s, c, r)) return;
  startTest(s, [st = s.Store, r](const platform::Context& ctx) { runPerformanceTest(ctx, *st, r); });
  c.JSON(202, json{{"status", "started"},
                   {"message", "Performance test started in background"},
                   {"model_id", r.ModelID},
                   {"model_name", r.ModelName},
                   {"endpoint", r.Endpoint},
                   {"iterations", r.Iterations},
                   {"complexities", r.Complexities},
                   {"note", fmt::format("Test will complete in background. Check GET "
                                        "/api/models/local-performance/{} for results.",
                                        r.ModelID)}});
}

void handleStreamPerformanceTest(Server& s, RequestContext& c) {
  if (!s.Store) return answerError(c, 500, "store not initialized");
  PerformanceTestRequest r;
  if (!acceptTest(s, c, r)) return;

  c.SetHeader("Content-Type", "text/event-stream");
  c.SetHeader("Cache-Control", "no-cache");
  c.SetHeader("Connection", "keep-alive");
  c.Status(200);
  auto queue = std::make_shared<ProgressQueue>(kProgressRoom);
  const auto started = std::chrono::system_clock::now().time_since_epoch();
  const std::string session =
      fmt::format("{}-{}", r.ModelID, std::chrono::duration_cast<std::chrono::nanoseconds>(started).count());
  progressChannels().Add(session, queue);

  bool open = sendEvent(c, "connected", json{{"message", "Connected to performance test stream"},
                                             {"model_id", r.ModelID},
                                             {"model_name", r.ModelName},
                                             {"complexities", r.Complexities},
                                             {"iterations", r.Iterations},
                                             {"session_id", session}});
  startTest(s, [st = s.Store, queue, session, r](const platform::Context& ctx) {
    runPerformanceTestWithStream(ctx, *st, session, *queue, r);
  });
  auto nextTick = std::chrono::steady_clock::now() + kHeartbeat;
  while (open && !c.Context().Done()) {
    benchmark::TestProgress p;
    switch (queue->Next(nextTick, p)) {
      case ProgressQueue::Pop::kTimeout: {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        open = sendEvent(c, "heartbeat", json{{"timestamp", std::chrono::duration_cast<std::chrono::seconds>(now).count()}});
        // Ticks that fell due while writing are not made up.
        nextTick = std::chrono::steady_clock::now() + kHeartbeat;
        break;
      }
      case ProgressQueue::Pop::kReport: open = sendEvent(c, "progress", json(p)); break;
      case ProgressQueue::Pop::kClosed:
        sendEvent(c, "completed", json{{"status", "completed"}});
        open = false;
        break;
    }
  }
  // The test goes on and keeps saving rows; its later reports are dropped.
  queue->Abandon();
  progressChannels().Remove(session);
}

}  // namespace api
