// One training run as the console sends it: 1,000 feedback records over 20
// models, on a store in a temporary folder (target: under 1 s).
#include <benchmark/benchmark.h>

#include "store/store.h"
#include "support/temp_dir.h"
#include "training/training.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

std::vector<training::TrainingDataPoint> feedback(size_t n, int models) {
  static const char* kTasks[] = {"code", "math", "analysis", "creative", "factual", "chat"};
  std::vector<training::TrainingDataPoint> out;
  for (size_t i = 0; i < n; ++i) {
    training::TrainingDataPoint p;
    p.ModelID = fmt::format("provider/model-{}", i % static_cast<size_t>(models));
    p.TaskType = kTasks[i % 6];
    p.OutputQualityScore = static_cast<double>(1 + i % 5);
    p.ResponseViewedDurationMs = static_cast<int64_t>(i % 7) * 15000;
    p.ResponseCopied = i % 3 == 0;
    p.RegenerationCount = static_cast<int64_t>(i % 4 == 0);
    p.CodeCorrectness = static_cast<int64_t>(i % 6);
    out.push_back(std::move(p));
  }
  return out;
}

void BM_Train1000RecordsOver20Models(benchmark::State& state) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", "bench-key");
  auto s = store::NewStore().value();
  auto trainer = training::NewLocalTrainer(std::shared_ptr<store::Database>(s, &s->DB()));
  const auto points = feedback(1000, 20);
  for (auto _ : state) {
    auto r = trainer->Train("bench-user", points);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Train1000RecordsOver20Models)->Unit(benchmark::kMillisecond);

}  // namespace
