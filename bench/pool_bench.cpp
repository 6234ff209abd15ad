// A user's whole candidate pool, as every routed request builds it, over the
// grown catalogue of grown_catalogue.h. The user holds keys for openai,
// anthropic, google and openrouter and has three validated custom endpoints.
// Two runs: no local runtime at all, and a stand-in `ollama` serving three
// models that already have performance and quality records.
//
// Counters: p50_us (median build time), sql (statements per build) and
// children (processes started per build).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench_user.h"
#include "platform/process.h"
#include "selection/selection.h"

namespace {

using benchsupport::kUser;
using Setup = benchsupport::UserSetup;

Setup& setup() {
  static Setup s;
  return s;
}

void runPool(benchmark::State& state) {
  auto& s = setup();
  auto build = [&] {
    selection::CandidateModelSelector selector(s.db, s.keys);
    return selector.GenerateCandidatesForUser(platform::Context::Background(), kUser);
  };
  size_t size = 0;
  benchsupport::quietly([&] {
    auto warm = build();  // snapshot, closest matches and custom matches computed once
    if (!warm) std::abort();
    size = warm->size();
  });
  std::vector<double> micros;
  uint64_t sql = store::SQLStatementCount(), children = platform::ProcessStartCount();
  benchsupport::quietly([&] {
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      auto pool = build();
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      benchmark::DoNotOptimize(pool);
    }
  });
  std::sort(micros.begin(), micros.end());
  double n = static_cast<double>(state.iterations());
  state.counters["p50_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
  state.counters["sql"] = static_cast<double>(store::SQLStatementCount() - sql) / n;
  state.counters["children"] = static_cast<double>(platform::ProcessStartCount() - children) / n;
  state.counters["candidates"] = static_cast<double>(size);
}

void BM_PoolNoLocalRuntime(benchmark::State& state) {
  benchsupport::NoLocalRuntime none;
  runPool(state);
}
BENCHMARK(BM_PoolNoLocalRuntime)->Unit(benchmark::kMicrosecond)->MinTime(3);

void BM_PoolThreeLocalModels(benchmark::State& state) {
  benchsupport::ThreeLocalModels local;
  runPool(state);
}
BENCHMARK(BM_PoolThreeLocalModels)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
