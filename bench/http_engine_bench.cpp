// Cost of routing and running a chain in the engine, apart from the sockets:
// a route table the size of the backend's, with the real global middleware.

#include <benchmark/benchmark.h>

#include "httpserver/engine.h"
#include "api/console_origins.h"
#include "httpserver/middleware.h"

namespace {

httpserver::Engine& engine() {
  static httpserver::Engine* e = [] {
    auto* en = new httpserver::Engine();
    en->Use(httpserver::Cors(api::ConsoleAllowList()));
    en->Use(httpserver::bodyLimitMiddleware);
    auto ok = [](httpserver::RequestContext& c) { c.JSON(200, {{"status", "ok"}}); };
    for (int i = 0; i < 20; ++i) {
      en->GET("/api/family" + std::to_string(i) + "/:id", {ok});
      en->POST("/api/family" + std::to_string(i) + "/:id/items/:model_id", {ok});
      en->GET("/api/v1/family" + std::to_string(i) + "/static", {ok});
      en->POST("/v1/family" + std::to_string(i), {ok});
    }
    en->GET("/health", {ok});
    en->NoRoute({[](httpserver::RequestContext& c) { c.JSON(404, {{"error", "Not found"}}); }});
    return en;
  }();
  return *e;
}

void run(benchmark::State& state, const char* method, const char* path) {
  auto& e = engine();
  for (auto _ : state) {
    httpserver::IncomingRequest in;
    in.method = method;
    in.path = path;
    in.raw_path = path;
    httpserver::RequestContext c(std::move(in), platform::Context::Background());
    e.Prepare(c);
    c.Run();
    benchmark::DoNotOptimize(c.ResponseBody().data());
  }
}

void BM_Health(benchmark::State& state) { run(state, "GET", "/health"); }
void BM_TwoParams(benchmark::State& state) { run(state, "POST", "/api/family17/alice/items/gpt-4o"); }
void BM_NoRoute(benchmark::State& state) { run(state, "GET", "/api/nothing/here"); }

BENCHMARK(BM_Health);
BENCHMARK(BM_TwoParams);
BENCHMARK(BM_NoRoute);

}  // namespace
