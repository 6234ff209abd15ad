// The auto-routing decision as the chat pipeline makes it, over the grown
// catalogue of grown_catalogue.h, with standard output sent to a file as when
// the desktop shell runs the service (the per-call "[DEBUG]" lines count).

#include <benchmark/benchmark.h>

#include "grown_catalogue.h"
#include "selection/ranking.h"

namespace {

using benchsupport::catalogue;
using selection::CandidateModel;

const char* stdoutFile() {
  static const std::string path = (benchsupport::catalogue().dir.path() / "stdout.log").string();
  return path.c_str();
}

// One candidate per benchmark row (its own provider where it has one, else
// OpenRouter), scored as the pool scores them.
const std::vector<CandidateModel>& rankingPool() {
  static const std::vector<CandidateModel> pool = [] {
    auto& cat = catalogue();
    std::vector<CandidateModel> out;
    for (size_t i = 0; i < cat.snapshot->Benchmarks().size(); ++i) {
      const std::string& provider = cat.snapshot->MappedProvider(i);
      out.push_back(*cat.snapshot->PreparedCandidate(i, provider.empty() ? "openrouter" : provider));
    }
    benchsupport::scorePasses(out);
    return out;
  }();
  return pool;
}

void BM_Ranking(benchmark::State& state, const char* category, const char* preference, double complexity) {
  const auto& pool = rankingPool();
  benchsupport::withStdoutTo(stdoutFile(), [&] {
    for (auto _ : state) {
      auto ranked = selection::explainSelectionWithUnifiedPool(pool, category, preference, false, complexity, 0);
      benchmark::DoNotOptimize(ranked);
    }
  });
  state.counters["candidates"] = static_cast<double>(pool.size());
}
BENCHMARK_CAPTURE(BM_Ranking, general_balanced, "general", "balanced", 0.5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ranking, code_cheap, "code_generation", "cheap", 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ranking, chat_fast, "chat", "fast", 0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ranking, math_accurate, "math", "accurate", 0.8)->Unit(benchmark::kMicrosecond);

}  // namespace
