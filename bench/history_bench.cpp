// The console's history read (1,000 rows of one user out of 100,000 rows of
// 20 users) and one training trigger with 1,000 feedback records, each through
// its route handler in-process over a store in a temporary folder.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "api/history.h"
#include "api/server.h"
#include "api/training_handlers.h"
#include "store/interactions.h"
#include "store/store.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

struct Fixture {
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "bench-key"};
  std::shared_ptr<store::Store> db = store::NewStore().value();
  std::shared_ptr<api::Server> server = api::NewServer(nullptr, nullptr, nullptr, db);
};

// Rows in the order the chat pipeline writes them: time goes forward, users interleave.
void fillHistory(store::Store& s, int rows, int users) {
  auto tx = s.DB().Begin().value();
  auto start = *platform::ParseRFC3339("2026-01-01T00:00:00Z");
  for (int i = 0; i < rows; ++i) {
    auto at = platform::FormatRFC3339UTC(start + std::chrono::seconds(i));
    (void)tx.Exec(
        "INSERT INTO user_interactions (user_id, model_id, provider, prompt_text, prompt_len, estimated_tokens, "
        "actual_output_tokens, timestamp, latency_ms, estimated_cost_cents, actual_cost_cents, success_flag, "
        "request_id, created_at) VALUES (?, 'gpt-4o-mini', 'openai', '', 40, 50, 200, ?, 900, 1.0, 0, 1, ?, ?)",
        fmt::format("user-{}", i % users), at, fmt::format("req-{}", i), at);
  }
  (void)tx.Commit();
}

httpserver::RequestContext request(std::string method, std::string path, std::string body = "") {
  httpserver::IncomingRequest in;
  in.method = std::move(method);
  auto q = path.find('?');
  in.path = in.raw_path = path.substr(0, q);
  if (q != std::string::npos) in.raw_query = path.substr(q + 1);
  in.target = path;
  in.body = std::move(body);
  return httpserver::RequestContext(std::move(in), platform::Context::Background());
}

void BM_HistoryRead1000Of100kRows(benchmark::State& state) {
  Fixture f;
  fillHistory(*f.db, 100000, 20);
  for (auto _ : state) {
    auto c = request("GET", "/api/users/user-7/interactions?limit=1000");
    c.SetHandlers(std::make_shared<const httpserver::HandlersChain>(), {{"id", "user-7"}});
    api::handleGetUserInteractions(*f.server, c);
    if (c.StatusCode() != 200) state.SkipWithError("history read failed");
    benchmark::DoNotOptimize(c.ResponseBody().size());
  }
}
BENCHMARK(BM_HistoryRead1000Of100kRows)->Unit(benchmark::kMillisecond);

void BM_TrainingTrigger1000Points(benchmark::State& state) {
  Fixture f;
  static const char* kTasks[] = {"code", "math", "analysis", "creative", "factual", "chat"};
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    data.push_back({{"model_id", fmt::format("provider/model-{}", i % 20)},
                    {"task_type", kTasks[i % 6]},
                    {"output_quality_score", 1 + i % 5},
                    {"response_viewed_duration_ms", (i % 7) * 15000},
                    {"response_copied", i % 3 == 0 ? 1 : 0}});
  }
  const std::string body = nlohmann::json{{"training_data", data}}.dump();
  store::User caller;
  caller.Username = "bench-user";
  for (auto _ : state) {
    auto c = request("POST", "/api/v1/training/trigger", body);
    c.Set("user", caller);
    api::handleTrainingTrigger(*f.server, c);
    if (c.StatusCode() != 200) state.SkipWithError(c.ResponseBody().c_str());
  }
}
BENCHMARK(BM_TrainingTrigger1000Points)->Unit(benchmark::kMillisecond);

}  // namespace
