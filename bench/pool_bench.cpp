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

#include "grown_catalogue.h"
#include "keystore/keystore.h"
#include "platform/process.h"
#include "selection/local_runtimes.h"
#include "selection/selection.h"
#include "store/custom_models.h"
#include "store/local_models.h"
#include "store/local_quality.h"
#include "support/fake_ollama.h"

namespace {

constexpr const char* kUser = "bench-user";
const std::vector<std::string> kLocalModels = {"llama3:8b", "qwen2.5:7b", "phi3:3.8b"};

struct Setup : benchsupport::GrownCatalogue {
  std::shared_ptr<keystore::Store> keys;

  Setup() {
    auto k = keystore::NewStoreWithDB(db);
    if (!k) std::abort();
    keys = *k;
    benchsupport::quietly([&] {
      for (const char* p : {"openai", "anthropic", "google", "openrouter"}) {
        if (!keys->SetUserKey(kUser, p, std::string("sk-bench-") + p)) std::abort();
      }
      for (const char* name : {"house-llama-3.1-8b", "qwen2.5-coder:14b", "gpt-oss-20b"}) {
        store::UserCustomModelWithKey m;
        m.UserID = kUser;
        m.ModelID = std::string("custom-") + name;
        m.ProviderType = "openai";
        m.BaseURL = "http://127.0.0.1:9";
        m.ModelName = name;
        m.InputCostPer1M = 0.1;
        m.OutputCostPer1M = 0.3;
        if (!store::AddUserCustomModel(*db, m)) std::abort();
        if (!store::UpdateCustomModelValidation(*db, kUser, m.ModelID, 350)) std::abort();
      }
      for (const auto& name : kLocalModels) {
        store::LocalModelPerformance p;
        p.ModelID = p.ModelName = name;
        p.Endpoint = "http://127.0.0.1:11434/" + name;
        p.PromptComplexity = "simple";
        p.MedianOutputTokensPerSecond = 42;
        p.MedianTimeToFirstTokenSeconds = 0.2;
        p.TestIterations = 1;
        p.TestedAt = platform::Now();
        if (!store::SaveLocalModelPerformance(*db, p)) std::abort();
        if (!store::EnrichAndPersistLocalModelQuality(*db, name)) std::abort();
      }
    });
  }
};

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
  testsupport::TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.path().string());  // no ollama to find
  testsupport::ScopedEnv llama("LLAMA_CPP_API_BASE", "http://127.0.0.1:1");
  selection::ResetLocalRuntimeListsForTesting();
  runPool(state);
}
BENCHMARK(BM_PoolNoLocalRuntime)->Unit(benchmark::kMicrosecond)->MinTime(3);

void BM_PoolThreeLocalModels(benchmark::State& state) {
  testsupport::FakeOllama ollama;
  std::string ps = "NAME    ID              SIZE      PROCESSOR    UNTIL\n";
  for (const auto& m : kLocalModels) ps += m + "    365c0bd3c000    4.7 GB    100% GPU     4 minutes from now\n";
  ollama.SetOutput("ps", ps);
  testsupport::ScopedEnv llama("LLAMA_CPP_API_BASE", "http://127.0.0.1:1");
  selection::ResetLocalRuntimeListsForTesting();
  runPool(state);
}
BENCHMARK(BM_PoolThreeLocalModels)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
